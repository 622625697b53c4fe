#include "vek-mail-proc.hh"

using namespace Vek;

ProcIface::FieldInfoVec
MailProc::process_field(const std::string&) const
{
	return {};
}

std::string
MailProc::process_value(const std::string&, const std::string& value) const
{
	return value;
}

bool
MailProc::is_range_field(const std::string&) const
{
	return false;
}

ProcIface::Range
MailProc::process_range(const std::string&, const std::string& lower,
                        const std::string& upper) const
{
	return {lower, upper};
}

StringVec
MailProc::process_regex(const std::string&, const std::regex&) const
{
	return {};
}
