// The workgroup sessions' timing constants, apart from the session itself:
// the Mavik manager sizes its own bounds from them without taking in the
// session's transport and threads.
#pragma once

namespace WG {

// The longest a unit may spend writing its firmware without answering: a
// model unit's write step waits 180 s for the write to end.
constexpr int kUnitWriteSilenceMs = 180000;
constexpr int kStatusTickMs = 2000; // firmware status polling

} // namespace WG
