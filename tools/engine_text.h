// engine_text.h: the readable text of an engine result code, as the
// engine gives it (te_result_text, the wording of ZAMTABLE's error table).
#pragma once

#include <cstdint>
#include <string>

namespace zamtab {

// "Table is locked" for 119 and so on; for 9 and 119 also " by <holder>",
// the client name the engine gives for the last lock failure.
std::string engineText(int16_t code);

}  // namespace zamtab
