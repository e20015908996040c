// Life cycle of TJsonTokenizer: the level stack starts cleared and goes before the
// token buffer.
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

// A fresh level is already cleared: only level 0 needs building.
TJsonTokenizer::TJsonTokenizer() { Levels.Ensure(0); }

// The level stack, declared after the token buffer, releases its references first.
TJsonTokenizer::~TJsonTokenizer() = default;

}  // namespace trellis
