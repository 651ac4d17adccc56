// The stand-in host's data-type services for the nine built-in types of DataTypeId: element
// sizes, zero values, and the converters handed out through the data-type access object.
//
// The host installs them in every record it makes:
//   S->getDataTypeSizeFcn = dataTypeSize;  S->getDataTypeZeroFcn = dataTypeZero;
//   S->mdlInfo->dataTypeAccess = dataTypeAccess();
// dataTypeObj is not read; any value will do.
//
// Conversion rule, element by element (every input, infinities, NaN and huge values included,
// converts without undefined behaviour):
//   to double        the exact value (every listed type fits a double exactly).
//   to single        round to nearest, ties to even; finite values beyond the single range
//                    become +-infinity exactly when IEEE rounding would (|x| at or beyond
//                    FLT_MAX + half an ulp), else +-FLT_MAX; NaN stays NaN; infinities stay.
//   to an integer    from a floating value: NaN gives 0; otherwise round to nearest, ties away
//                    from zero, then saturate to the type's range (infinities included).
//                    From an integer or boolean: saturate to the range.
//   to boolean       1 for any nonzero value, 0 for zero; NaN reads as 0, as it does for the
//                    integer types. Stored as one byte, 0 or 1.
//   from boolean     a byte; any nonzero byte reads as 1.
//   same type        the bytes are copied unchanged (NaN payloads included).
// All buffers are read and written through memcpy, so no alignment is assumed.
#pragma once

#include <cstdint>

#include "host/simstruct.h"

namespace ombreluxa::host {

// Bytes of one real element: 8, 4, 1, 1, 2, 2, 4, 4, 1 for types 0 to 8; -1 for any other id.
int32_t dataTypeSize(void* dataTypeObj, DataTypeId type);

// One element of the type holding its zero (static storage, never freed); null for an unknown id.
const void* dataTypeZero(void* dataTypeObj, DataTypeId type);

// The host's access object (static, shared by all records, holds no mutable state). Its
// getConverterFcn returns, for a destination among the nine types, a converter that accepts
// any of the nine as source; for any other destination it returns null. The converter
// returns 1 when it wrote count elements, and 0, writing nothing, for an unknown type or a
// negative count.
DataTypeAccess* dataTypeAccess();

}  // namespace ombreluxa::host
