// The results an operation of the engine gives besides 0 (and the last index of a joined set):
// one home, so that a part that checks a set need not know the operation object.
#pragma once

namespace quellmar {

// The operation failed; its text says why.
inline constexpr int ERR_FAIL = -1;
// The operation was asked to stop (a cancel, an interrupt) and undid everything it had done.
inline constexpr int ERR_CANCELLED = -2;
// A member of the set is not there.
inline constexpr int ERR_UNIT_MISSING = -33;

} // namespace quellmar
