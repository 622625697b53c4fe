// A single pass over the cleaned text, by index: a word's text is the only
// string that is built, and the reader builds it in one reused buffer.
//
// What keeps it fast, measured with bench-parser in a release build:
// - Bytes that need no decision (no backslash, no quote and, outside
//   quotes, no separator) are taken as one run, and a word that is one run,
//   as most are, is viewed where it stands instead of copied. Without this
//   a check query parses in about 710 ns instead of 490 (vek_check_queries).
// - A query that is clean as typed is read in place, without the copy that
//   cleaning makes, and without a scan of its own to find that out: only a
//   byte that cleaning may change has the text checked (TokenReader).
// - A plain word or a parenthesis is taken by a short path, and a token is
//   written where it stays (put).
// - Each byte is classified by one table lookup, and a word is matched
//   against all operator words by one switch on its key (word_key).
#include "vek-tokenizer.hh"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/vek-utils.hh"

using namespace Vek;

// What a byte means to the tokenizer.
enum ByteClass : uint8_t {
	Plain = 0,
	Escape = 1,    // backslash
	Quote = 2,     // double quote
	Blank = 4,     // the blank: cleaning turns the other blanks into it
	Paren = 8,     // ( and )
	Separator = Blank | Paren,
	// A byte that cleaning may change: an ASCII control, horizontal tab
	// included, and 0xc2, which may start a control beyond ASCII. A text
	// read as typed stops at one, and is checked before it is read on.
	Unsure = 16,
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
	return classes;
}
static constexpr auto ByteClasses{byte_classes()};

static uint8_t
byte_class(char c)
{
	return ByteClasses[static_cast<unsigned char>(c)];
}

static bool
is_separator(char c)
{
	return byte_class(c) & Separator;
}

// Where the bytes from pos on stop being plain: a backslash, a double quote
// or, outside quotes, a separator needs a decision of its own, and so does
// a byte of class unsure (Unsure, or 0 once the text is known clean).
static size_t
plain_run(std::string_view food, size_t pos, bool quoted, uint8_t unsure)
{
	const uint8_t stops =
		unsure | (quoted ? (Escape | Quote) : (Escape | Quote | Separator));
	while (pos < food.size() && !(byte_class(food[pos]) & stops))
		++pos;
	return pos;
}

// A word of at most three bytes, lowered, and its length as one number.
// Only ASCII letters can spell an operator word, and setting bit 0x20 turns
// a byte into a given lower-case letter exactly when the byte is that
// letter in either case; so a word's key is an operator word's key exactly
// when the word is that operator word in some case.
static constexpr unsigned char LowerCaseBit = 0x20;

static constexpr uint32_t
word_key(std::string_view word)
{
	uint32_t key = word.size();
	for (const char c : word)
		key = key << 8 | (static_cast<unsigned char>(c) | LowerCaseBit);
	return key;
}

// The type of a word ended by a separator: an operator word in any case,
// else Data.
static Token::Type
op_or_value(std::string_view val)
{
	// The operator words are two or three letters long.
	static constexpr size_t ShortestWord = 2, LongestWord = 3;
	if (val.size() < ShortestWord || val.size() > LongestWord)
		return Token::Type::Data;

	switch (word_key(val)) {
	case word_key("and"): return Token::Type::And;
	case word_key("or"): return Token::Type::Or;
	case word_key("xor"): return Token::Type::Xor;
	case word_key("not"): return Token::Type::Not;
	default: return Token::Type::Data;
	}
}

// Puts the byte just taken back: the text is never modified, so giving it
// back is stepping back.
static void
unread_char(size_t& pos)
{
	--pos;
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

// Puts in front the next token of food, starting at pos after any blanks,
// when it needs more than a look at one run of plain bytes: quotes, escapes,
// or a word made of several runs. pos ends up just past it; the token's str
// views food, or value when quotes or escapes made the word's text differ
// from the bytes it was typed as. False, with nothing put, when a byte of
// class unsure comes first.
[[gnu::noinline]] static bool
eat_token_slowly(std::string_view food, size_t& pos, std::string& value, Front& front,
                 uint8_t unsure)
{
	bool quoted{false}, escaped{false};
	value.clear();

	while (pos < food.size()) {
		const auto run = plain_run(food, pos, quoted, unsure);
		if (run > pos) {
			const bool at_end{run == food.size()};
			if (value.empty() && (at_end || (!quoted && is_separator(food[run])))) {
				const auto word = food.substr(pos, run - pos);
				pos = run; // a separator stays for the next token
				const auto type = at_end ? Token::Type::Data : op_or_value(word);
				return put(front, pos, type, word);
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

		if (!quoted && !escaped && is_separator(kar)) {
			if (!value.empty()) {
				unread_char(pos);
				return put(front, pos, op_or_value(value), value);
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
	return put(front, pos, Token::Type::Data, value);
}

// Puts in front the next token of food, starting at pos; pos ends up just
// past it. False, with nothing put, when a byte of class unsure comes first.
// A parenthesis, or a word of plain bytes that a separator or the end of the
// text ends, as most tokens are, is taken here at once.
static bool
eat_token(std::string_view food, size_t& pos, std::string& value, Front& front,
          uint8_t unsure)
{
	// eat_token_slowly would skip these blanks just the same, one by one.
	while (pos < food.size() && byte_class(food[pos]) == Blank)
		++pos;
	if (pos == food.size())
		return eat_token_slowly(food, pos, value, front, unsure);

	if (byte_class(food[pos]) == Paren) {
		const bool open{food[pos++] == '('};
		return put(front, pos, open ? Token::Type::Open : Token::Type::Close,
		           open ? OpenText : CloseText);
	}
	const auto run = plain_run(food, pos, false, unsure);
	if (run == pos || (run != food.size() && !is_separator(food[run])))
		return eat_token_slowly(food, pos, value, front, unsure);
	const auto word = food.substr(pos, run - pos);
	pos = run; // a separator stays for the next token
	const auto type = run == food.size() ? Token::Type::Data : op_or_value(word);
	return put(front, pos, type, word);
}

// Whether c, at either end of a text, shows that cleaning leaves that end
// as it is: no blank, no control and no byte that may end one.
static bool
stays_at_end(char c)
{
	const auto byte = static_cast<unsigned char>(c);
	return !(byte_class(c) & (Blank | Unsure)) && !(byte >= 0x80 && byte <= 0x9f);
}

// Whether cleaning leaves the ends of text where they are: text has no NUL,
// at which cleaning would end it, and its first and last bytes stay.
static bool
ends_stay(std::string_view text)
{
	return text.empty() ||
	       (stays_at_end(text.front()) && stays_at_end(text.back()) &&
	        std::char_traits<char>::find(text.data(), text.size(), '\0') == nullptr);
}

// A text whose ends stay is read as typed until a byte of class Unsure
// shows up: cleaning changes nothing before that byte, nor whether a word
// is the last, so the tokens read so far stand. Most texts are clean, and
// are never looked at twice.
TokenReader::TokenReader(const std::string& s) : typed_{&s}
{
	clean_ = s;
	if (ends_stay(s))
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
	if (next_ >= clean_.size()) {
		at_end_ = true;
		return;
	}
	const size_t start{next_};
	if (eat_token(clean_, next_, value_, front_, unsure_))
		return;
	// The text may need cleaning: the token is read again from where it
	// began, which the cleaned text has in the same place.
	next_ = start;
	settle();
	if (next_ >= clean_.size()) {
		at_end_ = true;
		return;
	}
	eat_token(clean_, next_, value_, front_, unsure_);
}

Tokens
Vek::tokenize(const std::string& s)
{
	Tokens tokens;
	for (TokenReader reader{s}; !reader.empty(); reader.pop_front()) {
		const auto& front = reader.front();
		tokens.emplace_back(front.pos, front.type, std::string{front.str});
	}
	return tokens;
}
