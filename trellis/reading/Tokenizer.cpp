// Life cycle of TJsonTokenizer: the level stack starts cleared and is cleared again
// before the token buffer goes.
#include "trellis/reading/Tokenizer.h"

namespace trellis {

TJsonTokenizer::TJsonTokenizer() { ResetAll(); }

TJsonTokenizer::~TJsonTokenizer() { ResetAll(); }

void TJsonTokenizer::ResetAll() {
  for (std::int32_t index = LevelIndex; index >= 0; --index) ClearLevel(index);
  LevelIndex = 0;
  ErrorCode = peNone;
}

}  // namespace trellis
