// How a name or path taken from a process is written into a line of a log, so that the
// process cannot forge lines, or a part of one, with it.
#pragma once

#include <string>
#include <string_view>

namespace vivuve {

// The bytes between double quotes; control bytes, DEL, the backslash and the quote are
// written \xNN (capital hexadecimal digits). Other bytes stay as they are.
std::string QuotedForLog(std::string_view bytes);

}  // namespace vivuve
