// The texts the JSON decoder and encoder leave in errorMessage, and those of
// blob_json_error that are not the decoder's own, in one list.
//
// Callers match these texts byte for byte (they compare errorMessage with
// strcmp, or look for it in logs), so every one stays exactly as it is, the
// odd wordings included: "when when" and the doubled quote of the unmatched
// quotation mark, "in found" of an object's separator, the decoder's overlong
// 3-byte sequence that says "when encoding string", the numbered array
// messages. A correction would break every caller that matches the old text.
#ifndef VORMAK_SRC_JSON_MESSAGES_H
#define VORMAK_SRC_JSON_MESSAGES_H

namespace vormak {

// Texts both sides give.
namespace json_messages {

constexpr char kNoMemory[] = "Could not reserve memory block";
constexpr char kOverlong3[] = "Overlong 3 byte UTF-8 sequence detected when encoding string";

}  // namespace json_messages

// JSON_DecodeObject and decode_any.
namespace decode_messages {

using json_messages::kNoMemory;
using json_messages::kOverlong3;

constexpr char kExpectedValue[] = "Expected object or value";
constexpr char kTrailingData[] = "Trailing data";
constexpr char kBadTrue[] = "Unexpected character found when decoding 'true'";
constexpr char kBadFalse[] = "Unexpected character found when decoding 'false'";
constexpr char kBadNull[] = "Unexpected character found when decoding 'null'";
constexpr char kTooBig[] = "Value is too big!";
constexpr char kTooSmall[] = "Value is too small";
constexpr char kRangeError[] = "Range error when decoding numeric as double";
constexpr char kUnmatchedQuote[] = "Unmatched ''\"' when when decoding 'string'";
constexpr char kBadSequenceLength[] = "Invalid UTF-8 sequence length when decoding 'string'";
constexpr char kBadOctet[] = "Invalid octet in UTF-8 sequence when decoding 'string'";
constexpr char kOverlong2[] = "Overlong 2 byte UTF-8 sequence detected when decoding 'string'";
constexpr char kOverlong4[] = "Overlong 4 byte UTF-8 sequence detected when decoding 'string'";
constexpr char kUnterminatedEscape[] = "Unterminated escape sequence when decoding 'string'";
constexpr char kUnknownEscape[] = "Unrecognized escape sequence when decoding 'string'";
constexpr char kUnterminatedUnicode[] =
    "Unterminated unicode escape sequence when decoding 'string'";
constexpr char kBadUnicode[] =
    "Unexpected character in unicode escape sequence when decoding 'string'";
constexpr char kUnpairedHigh[] = "Unpaired high surrogate when decoding 'string'";
constexpr char kDepthLimit[] = "Reached object decoding depth limit";
constexpr char kArrayTrailingComma[] = "Unexpected character found when decoding array value (1)";
constexpr char kArrayBadSeparator[] = "Unexpected character found when decoding array value (2)";
constexpr char kKeyNotString[] = "Key name of object must be 'string' when decoding 'object'";
constexpr char kNoColon[] = "No ':' found when decoding object value";
constexpr char kObjectBadSeparator[] = "Unexpected character in found when decoding object value";

}  // namespace decode_messages

// JSON_EncodeObject.
namespace encode_messages {

using json_messages::kOverlong3;

constexpr const char *kReserveFailed = json_messages::kNoMemory;
constexpr char kMaxDepth[] = "Maximum recursion level reached";
constexpr char kInfValue[] = "Invalid Inf value when encoding double";
constexpr char kNanValue[] = "Invalid Nan value when encoding double";
constexpr char kNullString[] = "utf-8 encoding error";
constexpr char kUnterminated[] = "Unterminated UTF-8 sequence when encoding string";
constexpr char kOverlong2[] = "Overlong 2 byte UTF-8 sequence detected when encoding string";
constexpr char kOverlong4[] = "Overlong 4 byte UTF-8 sequence detected when encoding string";
constexpr char kUnsupported[] = "Unsupported UTF-8 sequence length when encoding string";
// Raised for a value whose beginValue reports JSON_KIND_INVALID, or a code
// outside the kinds, without recording a failure of its own: the text would
// lack a value at that place, so the call fails instead of returning broken
// JSON.
constexpr char kInvalidKind[] = "Invalid value kind when encoding";

}  // namespace encode_messages

// blob_json_error's messages of its own: blob_put_json(_ex) and
// blob_put_json_from_file(_ex).
namespace blob_json_messages {

// A run whose callback failed ends with no decoder message. An append
// refused because the root would have reached BLOB_MAX_SIZE has a message of
// its own (kSizeLimit), placed at the value that did not fit.
constexpr char kAppendFailed[] = "out of memory";
constexpr char kSizeLimit[] = "the blob would reach its size limit of 10000000 bytes";

// The ways a file fails before its text is decoded. kTooLarge names the
// largest file read (json_file_to_blob.cpp).
constexpr char kCannotOpen[] = "cannot open the file";
constexpr char kLengthUnknown[] = "the file's length cannot be found (not a regular file)";
constexpr char kTooLarge[] = "the file is larger than 1000000 bytes";
constexpr char kDirectory[] = "the path names a directory";
constexpr char kNoTextMemory[] = "out of memory for the file's text";
constexpr char kReadFailed[] = "the file could not be read in full";

}  // namespace blob_json_messages

}  // namespace vormak

#endif
