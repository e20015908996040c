// The public header of the trellis JSON engine: the value interface and its one
// class, the containers, member iteration, the reader, the sinks and the code-page
// conversions, and trellis::Json, the C++ value face over them. See docs/CPP.md for a tour.
#pragma once

#include "trellis/Json.h"
#include "trellis/JsonEventReader.h"
#include "trellis/Utf8Access.h"
#include "trellis/model/CodePage.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/model/ValueTypes.h"
#include "trellis/reading/ReadJson.h"
#include "trellis/reading/Reader.h"
#include "trellis/writing/ByteStream.h"
#include "trellis/writing/EventWriter.h"
#include "trellis/writing/JsonWriter.h"
#include "trellis/writing/JsonWriterString.h"
#include "trellis/writing/NumberText.h"
#include "trellis/writing/StandardJson.h"
