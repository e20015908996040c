// Life cycle of TJsonTokenizer: the level stack starts cleared and goes before the
// token buffer. Also the one table of the reader's error messages.
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

// A fresh level is already cleared: only level 0 needs building.
TJsonTokenizer::TJsonTokenizer() { Levels.Ensure(0); }

// The level stack, declared after the token buffer, releases its references first.
TJsonTokenizer::~TJsonTokenizer() = default;

const char* ParseErrorMessage(TJsonParseError code) noexcept {
  switch (code) {
    case peNone: return "no error";
    case peTooDeep: return "nesting deeper than the level limit";
    case peUnexpectedEnd: return "unexpected end of text";
    case peArraySeparator: return "element separator expected";
    case peBadNameStart: return "member name expected";
    case peColonExpected: return "colon expected after member name";
    case peMemberSeparator: return "member separator expected";
    case peBadCharacter: return "unexpected character";
    case peBadComment: return "comment expected after slash";
    case pePathNotObject: return "member step on a value that is not an object";
    case pePathNotArray: return "index step on a value that is not an array";
    case pePathNotMethod: return "call of a value that is not a method";
    case peBadIndex: return "index is not an integer from 0 to 2147483647";
    case pePathLeftover: return "text after the end of the path";
    case peTooLong: return "text, list or table longer than the engine holds";
    case peTrailingText: return "text after the end of the value";
    case peBadUtf8: return "ill-formed UTF-8";
  }
  return "unknown error";
}

}  // namespace trellis
