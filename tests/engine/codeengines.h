// The recovery code's engines (ISA-L and the portable code) as the parameter of a test.
#pragma once

#include "engine/recovery/blockcoder.h"

#include <ostream>

namespace quellmar::recovery {

// Names the engine in the parameters GoogleTest prints.
inline void PrintTo(CodeEngine engine, std::ostream* os) {
    *os << EngineName(engine);
}

} // namespace quellmar::recovery
