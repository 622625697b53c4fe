// The field processor of `vek find`: the mail processor's fields, the fields
// only the index can answer (msgid, maildir), fields of several fields
// (recip, contact), notmuch's names where they mean the same, bounds as
// people type them, and regular expressions answered from the index's
// terms, with bounded matching.
#ifndef VEK_SEARCH_PROC_HH__
#define VEK_SEARCH_PROC_HH__

#include <chrono>
#include <exception>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <xapian.h>

#include "vek-mail-proc.hh"
#include "vek-proc-iface.hh"

namespace Vek::Search {

// A regular expression is matched against at most this many of a field's
// terms, in the index's order: a body field of a large mailbox holds
// millions, and a pattern over all of them would take seconds.
inline constexpr size_t MaxRegexScan = 200000;
// Terms longer than this are skipped: they are hashes, encoded data and
// long addresses, not what a pattern is written for, and matching takes
// time in the square of a term's length.
inline constexpr size_t MaxRegexTermBytes = 128;
// At most this many matching terms of a field are searched for, the first
// in the index's order; Xapian searches a thousand terms in a blink.
inline constexpr size_t MaxRegexMatches = 1000;
// A pattern of a thousand states takes milliseconds on each long term;
// matching runs in a child process that is stopped after this long. The
// regular expressions that one processor answers share it, so that a query
// of many patterns, each with a child of its own, costs no more.
inline constexpr std::chrono::milliseconds RegexTimeBudget{2000};

struct MatchLimits {
	size_t max_matches{MaxRegexMatches};
	std::chrono::milliseconds budget{RegexTimeBudget};
};

// What came of matching a pattern against a list of terms.
struct MatchResult {
	std::vector<size_t> matches; // indices of the matching terms, in order
	bool stopped{};              // out of time, or the matcher crashed
};

// The terms that rx finds something in (regex_search_term, the front end's
// bounded std::regex_search), in order, at most limits.max_matches of them. The matching runs in a child process,
// so that no pattern can take more than limits.budget of time or overflow
// the stack of this one; when it is stopped, the matches found so far are
// kept.
MatchResult match_terms(const std::regex& rx, const std::vector<std::string>& terms,
                        const MatchLimits& limits = {});

// A field's name as the search processor writes it into the tree, so that
// what the parser cannot say reaches the tree: a sign ('-' for a field
// typed "-from:", '+' for "+from:", else 0), the name typed when it stands
// for several fields ("recip", else empty) and the field:
// "-recip:to" is {'-', "recip", "to"}.
struct FieldName {
	char sign;
	std::string_view group;
	std::string_view field;
};
FieldName split_field_name(std::string_view name);

class SearchProc final : public Vek::ProcIface {
public:
	// Regular expressions are answered from db's terms; without db none
	// matches. db must outlive the processor. on_note gets the mail
	// processor's notes on range bounds (see MailProc).
	explicit SearchProc(const Xapian::Database* db = nullptr, const MatchLimits& limits = {},
	                    Vek::MailProc::NoteFunc on_note = nullptr)
		: mail_{std::move(on_note)}, db_{db}, limits_{limits}
	{
	}
	~SearchProc() override = default;

	FieldInfoVec process_field(const std::string& field) const override;
	std::string process_value(const std::string& field,
	                          const std::string& value) const override;
	bool is_range_field(const std::string& field) const override;
	Range process_range(const std::string& field, const std::string& lower,
	                    const std::string& upper) const override;
	// The field's terms that match, prefix included (so that the value is
	// the whole term), within the bounds above; once the time of the
	// limits is spent, none (with a note). A failure of the database is
	// kept for failure(), not raised: the parser would take it for an
	// invalid pattern.
	StringVec process_regex(const std::string& field,
	                        const std::regex& rx) const override;

	// What the regular expressions of the last parses ran into: bounds that
	// cut their matches short, one line each.
	const std::vector<std::string>& notes() const { return notes_; }
	// What the query asks that no search answers as typed (a field vek
	// does not have, a bound it cannot read), one message each: the
	// search must fail with them rather than answer something else.
	const std::vector<std::string>& refusals() const { return refusals_; }
	// The database error that a regular expression met, if any.
	std::exception_ptr failure() const { return failure_; }

private:
	void refuse(std::string message) const;
	std::string tag_value(const std::string& value) const;
	std::string thread_value(const std::string& value) const;
	std::string bound_of(std::string_view field, const std::string& typed, bool is_first) const;

	Vek::MailProc mail_;
	const Xapian::Database* db_;
	MatchLimits limits_;
	mutable std::chrono::steady_clock::duration spent_{}; // on regexps so far
	mutable bool out_of_time_{};                          // noted once
	mutable std::vector<std::string> notes_;
	mutable std::vector<std::string> refusals_;
	mutable bool unfielded_{}; // the leaf being built has no field name
	mutable std::exception_ptr failure_;
};

} // namespace Vek::Search

#endif /* VEK_SEARCH_PROC_HH__ */
