// The token reader: tokenize's tokens, by short paths. It reads the text
// once, by index, and builds no string but a word's text, in one buffer
// reused from word to word. How it saves work:
// - Bytes that need no decision (no backslash, no quote and, outside
//   quotes, no separator) are taken as one run, and a word that is one run,
//   as most are, is viewed where it stands instead of copied.
// - A query that is clean as typed is read in place, without the copy that
//   cleaning makes, and without a scan of its own to find that out: only a
//   byte that cleaning may change has the text checked (settle).
// - A plain word or a parenthesis is taken by a short path (eat_token, run
//   by pop_front itself and by start for the first token) whose loops need
//   no bounds checks and whose stop bytes are fixed when compiled; the rest
//   is out of line (pop_slowly). No query is searched for a NUL up front:
//   a NUL or a blank at the end matters only to a token that reaches it
//   (may_end_text).
// - Each byte is classified by one table lookup, and a word is matched
//   against all operator words by one switch on its key (word_key).
#include "vek-token-reader.hh"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/vek-utils.hh"

using namespace Vek;

// What a byte means to the tokenizer.
enum ByteClass : uint8_t {
	Plain = 0,
	Escape = 1, // backslash
	Quote = 2,  // double quote
	Blank = 4,  // the blank: cleaning turns the other blanks into it
	Paren = 8,  // ( and )
	Separator = Blank | Paren,
	// A byte that cleaning may change: an ASCII control, horizontal tab
	// included, and 0xc2, which may start a control beyond ASCII. A text
	// read as typed stops at one, and is checked before it is read on.
	Unsure = 16,
	// NUL. Every text the reader views is followed by a NUL or a blank, so
	// a run of plain bytes outside quotes stops at the text's end without
	// a bounds check; and cleaning leaves no NUL within a settled text.
	End = 32,
};

static constexpr std::array<uint8_t, 256>
byte_classes()
{
	std::array<uint8_t, 256> classes{};
	classes['\\'] = Escape;
	classes['"'] = Quote;
	classes[' '] = Blank;
	classes['('] = classes[')'] = Paren;
	for (unsigned char c = 0; c < 0x20; ++c)
		classes[c] = Unsure;
	classes[0x7f] = classes[0xc2] = Unsure;
	classes[0] = Unsure | End;
	return classes;
}
static constexpr auto ByteClasses{byte_classes()};

static uint8_t
byte_class(char c)
{
	return ByteClasses[static_cast<unsigned char>(c)];
}

static bool
separates(char c)
{
	return byte_class(c) & Separator;
}

// Where the bytes from pos on stop being plain: a backslash, a double quote
// or, outside quotes, a separator needs a decision of its own, and so does
// a byte of class unsure (Unsure, or 0 once the text is known clean).
static size_t
plain_run(std::string_view food, size_t pos, bool quoted, uint8_t unsure)
{
	const uint8_t stops = unsure | (quoted ? (Escape | Quote) : (Escape | Quote | Separator));
	while (pos < food.size() && !(byte_class(food[pos]) & stops))
		++pos;
	return pos;
}

// A word of two or three bytes, lowered, as one number. Only ASCII letters
// can spell an operator word, and setting bit 0x20 turns a byte into a
// given lower-case letter exactly when the byte is that letter in either
// case; so a word's key is an operator word's key exactly when the word is
// that operator word in some case. The byte after a word of two is read
// and masked off: each word that is looked up is followed by a separator,
// or is a std::string, followed by its NUL.
static constexpr uint32_t LowerCaseBits = 0x202020;

static constexpr uint32_t
word_key(const char* word, size_t size)
{
	auto byte = [&](size_t i) -> uint32_t { return static_cast<unsigned char>(word[i]); };
	const uint32_t key = (byte(0) | byte(1) << 8 | byte(2) << 16) | LowerCaseBits;
	return size == 3 ? key : key & 0xffff;
}

// The type of a word ended by a separator: an operator word in any case,
// else Data.
static Token::Type
word_type(std::string_view val)
{
	// The operator words are two or three letters long.
	static constexpr size_t ShortestWord = 2, LongestWord = 3;
	if (val.size() - ShortestWord > LongestWord - ShortestWord) // a shorter one wraps
		return Token::Type::Data;

	switch (word_key(val.data(), val.size())) {
	case word_key("and", 3): return Token::Type::And;
	case word_key("or", 2): return Token::Type::Or;
	case word_key("xor", 3): return Token::Type::Xor;
	case word_key("not", 3): return Token::Type::Not;
	default: return Token::Type::Data;
	}
}

static constexpr std::string_view OpenText{"("}, CloseText{")"};

using Front = TokenReader::Front;

// Writes a token into front field by field: a token built elsewhere and
// copied whole would be read back before its bytes were all stored, which
// stalls the copy. True, for the caller to pass on.
static bool
put(Front& front, size_t pos, Token::Type type, std::string_view str)
{
	front.pos = pos;
	front.type = type;
	front.str = str;
	return true;
}

// Whether the separator at end, read as typed, may be gone from the cleaned
// text, so that the word before it is the last: only blanks and then a byte
// of class unsure follow. Such a byte may be the NUL that ends the text, a
// control that trimming takes, or a NUL within, at which cleaning cuts.
static bool
may_end_text(const char* text, size_t end, uint8_t unsure)
{
	if (!unsure)
		return false; // a settled text never ends in a separator
	while (byte_class(text[end]) == Blank)
		++end;
	return byte_class(text[end]) & unsure;
}

// Puts word, which a separator at end of text ends, with the type that
// word_type gives. False, with nothing put, when the word may be the last
// of the cleaned text and that would change it: the last word is never an
// operator, and a blank typed at its end (escaped) is trimmed with the rest.
static bool
put_word(Front& front, std::string_view word, const char* text, size_t end, uint8_t unsure)
{
	const auto type = word_type(word);
	if ((type != Token::Type::Data || text[end - 1] == ' ') && may_end_text(text, end, unsure))
		return false;
	return put(front, end, type, word);
}

// Whether a token that runs to the end of food, read as typed, would end
// elsewhere in the cleaned text: trimming takes a blank at the end.
static bool
end_moves(std::string_view food, uint8_t unsure)
{
	return unsure && food.back() == ' ';
}

// Puts in front the next token of food, starting at pos after any blanks:
// any token, but meant for those that need more than a look at one run of
// plain bytes (quotes, escapes, a word made of several runs), and for a
// text just settled. pos ends up just past it; the token's str
// views food, or value when quotes or escapes made the word's text differ
// from the bytes it was typed as. False, with nothing put, when a byte of
// class unsure comes first, or when cleaning may change where the token ends.
static bool
eat_token_slowly(std::string_view food, size_t& pos, std::string& value, Front& front,
                 uint8_t unsure)
{
	bool quoted{false}, escaped{false};
	value.clear();

	while (pos < food.size()) {
		const auto run = plain_run(food, pos, quoted, unsure);
		if (run > pos) {
			const bool at_end{run == food.size()};
			if (value.empty() && (at_end || (!quoted && separates(food[run])))) {
				const auto word = food.substr(pos, run - pos);
				pos = run; // a separator stays for the next token
				if (!at_end)
					return put_word(front, word, food.data(), pos, unsure);
				return !end_moves(food, unsure) &&
				       put(front, pos, Token::Type::Data, word);
			}
			value.append(food, pos, run - pos);
			pos = run;
			escaped = false;
			continue;
		}

		const char kar = food[pos++];
		if (byte_class(kar) & unsure)
			return false;

		if (kar == '\\') {
			escaped = !escaped;
			if (escaped)
				continue;
		}

		if (kar == '"') {
			if (!escaped && quoted)
				return put(front, pos, Token::Type::Data, value);
			// A quote after a backslash also (re)starts quoting; the
			// escape stays in force until a byte is appended.
			quoted = true;
			continue;
		}

		if (!quoted && !escaped && separates(kar)) {
			if (!value.empty()) {
				--pos; // the separator stays for the next token
				return put_word(front, value, food.data(), pos, unsure);
			}
			if (kar == '(')
				return put(front, pos, Token::Type::Open, OpenText);
			if (kar == ')')
				return put(front, pos, Token::Type::Close, CloseText);
			// Blanks between tokens, taken as one run.
			while (pos < food.size() && byte_class(food[pos]) == Blank)
				++pos;
			continue;
		}

		value += kar;
		escaped = false;
	}

	// The last word is never taken as an operator.
	return !end_moves(food, unsure) && put(front, pos, Token::Type::Data, value);
}

// Puts in front the next token of food, starting at pos, when it is a
// parenthesis, or a word of plain bytes that a separator or the end of the
// text ends, as most tokens are; pos ends up just past it. False, with
// nothing put and pos left alone, for any other token, which
// eat_token_slowly takes. Without blanks_first, food has no blank at pos,
// as at the start of a text read as typed.
//
// The bytes are read without bounds checks: a settled text never ends in a
// blank, and the byte after food is a NUL, or a blank that settling trimmed;
// so blanks stop before the end, and a run outside quotes stops at the end.
[[gnu::always_inline]] static inline bool
eat_token(std::string_view food, size_t& pos, Front& front, uint8_t unsure,
          bool blanks_first = true)
{
	const char* const text = food.data();
	size_t start{pos};
	uint8_t first = byte_class(text[start]);
	while (blanks_first && first == Blank)
		first = byte_class(text[++start]);
	const uint8_t stops = unsure | Escape | Quote | Separator | End;
	if (first & stops) {
		if (first != Paren)
			return false;
		pos = start + 1;
		const bool open{text[start] == '('};
		return put(front, pos, open ? Token::Type::Open : Token::Type::Close,
		           open ? OpenText : CloseText);
	}

	size_t end{start + 1};
	uint8_t stop;
	while (!((stop = byte_class(text[end])) & stops))
		++end;
	const std::string_view word{text + start, end - start};
	if (end == food.size()) {
		pos = end;
		return put(front, pos, Token::Type::Data, word); // the last word
	}
	if (!(stop & Separator))
		return false;
	const auto type = word_type(word);
	if (type != Token::Type::Data && may_end_text(text, end, unsure))
		return false;
	// The separator stays for the next token; a blank, which that would
	// skip, is skipped now.
	pos = end + (stop == Blank);
	return put(front, end, type, word);
}

// Takes the blanks off the start of text, as cleaning does; whether the
// text can then be read as typed: cleaning trims nothing else at its start,
// unless a control comes first.
[[gnu::noinline]] static bool
trim_start_blanks(std::string_view& text)
{
	while (!text.empty() && text.front() == ' ')
		text.remove_prefix(1);
	return text.empty() || !(byte_class(text.front()) & Unsure);
}

// A text is read as typed, after any blanks at its start, until a byte of
// class Unsure shows up: cleaning changes nothing before that byte, so the
// tokens read so far stand, and where the text may end for the cleaned text
// (a blank at the end, or only blanks before an unsure byte) the reader
// settles first. Most texts are clean, and are never looked at twice.
void
TokenReader::start()
{
	if (!clean_.empty() && !(byte_class(clean_.front()) & (Blank | Unsure))) {
		unsure_ = Unsure;
		if (!eat_token(clean_, next_, front_, Unsure, false))
			pop_slowly();
		return;
	}
	if (trim_start_blanks(clean_))
		unsure_ = Unsure;
	else
		settle();
	pop_front();
}

// Blanks at its ends are often all that cleaning changes in a text; the
// text between them is then read in place, without the cleaned copy.
void
TokenReader::settle()
{
	unsure_ = 0;
	const std::string_view typed{*typed_};
	const auto first = typed.find_first_not_of(' ');
	if (first == std::string_view::npos) { // blanks only, or nothing
		clean_ = {};
		return;
	}
	const auto inner = typed.substr(first, typed.find_last_not_of(' ') + 1 - first);
	if (utf8_is_clean(inner)) {
		clean_ = inner;
		return;
	}
	owned_ = utf8_clean(*typed_);
	clean_ = owned_;
}

void
TokenReader::pop_front()
{
	// Two short paths, each with its stop bytes fixed when compiled.
	if (next_ >= clean_.size())
		at_end_ = true;
	else if (!(unsure_ ? eat_token(clean_, next_, front_, Unsure)
	                   : eat_token(clean_, next_, front_, 0)))
		pop_slowly();
}

// Kept out of pop_front, so that the short path saves no registers for it.
[[gnu::noinline]] void
TokenReader::pop_slowly()
{
	const size_t start{next_};
	if (eat_token_slowly(clean_, next_, value_, front_, unsure_))
		return;
	// The text may need cleaning: the token is read again from where it
	// began, which the cleaned text has in the same place.
	next_ = start;
	settle();
	if (next_ >= clean_.size())
		at_end_ = true;
	else
		eat_token_slowly(clean_, next_, value_, front_, unsure_);
}
