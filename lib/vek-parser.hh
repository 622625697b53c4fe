// The query parser: turns a query as a person types it into a query tree and
// a list of warnings. It never fails on malformed input.
//
// Grammar (and binds more strongly than or and xor; every two-operand
// operator nests to the right; two units side by side mean and):
//   query  := <empty> | term
//   term   := factor [(or | xor) term]
//   factor := unit [[and] factor]
//   unit   := not unit | '(' term ')' | leaf
#ifndef VEK_PARSER_HH__
#define VEK_PARSER_HH__

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vek-proc-iface.hh"
#include "vek-tree.hh"

namespace Vek {

// One problem found in a query: the position of the token concerned (a byte
// offset in the cleaned query, as the tokenizer counts) and a message.
struct Warning {
	Warning(size_t p, const std::string& m) : pos{p}, msg{m} {}

	bool operator==(const Warning& rhs) const
	{
		return pos == rhs.pos && msg == rhs.msg;
	}

	size_t pos;
	const std::string msg;
};
using WarningVec = std::vector<Warning>;

using ProcPtr = const std::unique_ptr<ProcIface>&;

// Parses expr with the field processor proc, appending the problems it finds
// to warnings. A std::runtime_error raised on the way (by proc, for
// instance) is written to standard error and gives the empty tree; an
// internal error (Error with the code Internal) is passed on.
Tree parse(const std::string& expr, WarningVec& warnings, ProcPtr proc);

} // namespace Vek

#endif /* VEK_PARSER_HH__ */
