// SPDX-License-Identifier: Apache-2.0
// The walks between our encoding and the peer formats.
#include "PeerFormats.h"

#include <flatbuffers/idl.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstring>

#include "frame_schema.h"

namespace brix_bench {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Our primitives, read front to back.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

  // Copies the bytes in the machine's own order. memcpy is needed because a value may start at any
  // offset, for instance right after a text of 3 bytes.
  template <class T>
  T Take() {
    T value;
    std::memcpy(&value, Advance(sizeof value), sizeof value);
    return value;
  }
  // A text is an int32 byte count followed by that many bytes, with no terminator. The sign is
  // checked before the cast, which would turn -1 into a huge size.
  std::string Text() {
    const auto length = Take<std::int32_t>();
    if (length < 0) throw MismatchError("negative text length");
    const auto* at = static_cast<const char*>(Advance(static_cast<std::size_t>(length)));
    return std::string(at, static_cast<std::size_t>(length));
  }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  const void* Advance(std::size_t count) {
    // Compares with what is left instead of adding to position_, so a huge count cannot wrap
    // around. position_ never passes the size, so the subtraction cannot wrap either.
    if (count > bytes_.size() - position_) throw MismatchError("our encoding ends early");
    const void* at = bytes_.data() + position_;
    position_ += count;
    return at;
  }

  // A reference, so the bytes must outlive the Reader.
  const Bytes& bytes_;
  std::size_t position_ = 0;
};

// The mirror of Reader: what Put and Text append, Take and Text there read back. Take moves the
// bytes out, so it is the last call on a Writer.
class Writer {
 public:
  template <class T>
  void Put(T value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), raw, raw + sizeof value);
  }
  void Text(const std::string& text) {
    Put(static_cast<std::int32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// Our fields in declaration order are the message's fields in number order.
const FieldDescriptor* FieldAt(const Descriptor& type, int index) {
  const FieldDescriptor* field = type.field(index);
  // Both walks go by index alone, so a gap or a swapped number in the schema would pair our bytes
  // with the wrong field. Index 0 must carry number 1, index 1 number 2, and so on.
  if (field->number() != index + 1) {
    throw MismatchError(type.full_name() + ": fields must be numbered 1, 2, ... in order");
  }
  return field;
}

void ReadMessage(Reader& in, Message& message);

// One value of `field` (one element when it is repeated).
void ReadValue(Reader& in, Message& message, const FieldDescriptor* field) {
  const Reflection& r = *message.GetReflection();
  // Repeated fields need the Add calls of the reflection interface and single ones the Set calls;
  // using the wrong kind is a fatal error in protobuf.
  const bool list = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      const auto value = in.Take<double>();
      list ? r.AddDouble(&message, field, value) : r.SetDouble(&message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_INT32: {
      const auto value = in.Take<std::int32_t>();
      list ? r.AddInt32(&message, field, value) : r.SetInt32(&message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      // An enumeration travels as an int32 and is set by number, so no name has to match.
      const auto value = in.Take<std::int32_t>();
      list ? r.AddEnumValue(&message, field, value) : r.SetEnumValue(&message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      // Any nonzero byte reads as true, but WriteValue writes 1, so a 2 here makes the comparison
      // in ProtoFromOurs fail.
      const bool value = in.Take<std::uint8_t>() != 0;
      list ? r.AddBool(&message, field, value) : r.SetBool(&message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string value = in.Text();
      list ? r.AddString(&message, field, std::move(value))
           : r.SetString(&message, field, std::move(value));
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // A nested record follows inline with no length of its own; its end is known only from
      // having read all its fields.
      ReadMessage(in, list ? *r.AddMessage(&message, field) : *r.MutableMessage(&message, field));
      break;
    default:
      throw MismatchError(field->full_name() + ": a type our encoding does not have");
  }
}

// Three layouts occur: a repeated field is an int32 count and then its elements, an optional one a
// presence byte and then the value if that byte is nonzero, and any other just the value.
void ReadMessage(Reader& in, Message& message) {
  const Descriptor& type = *message.GetDescriptor();
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor* field = FieldAt(type, i);
    if (field->is_repeated()) {
      const auto count = in.Take<std::int32_t>();
      // A negative count reads no elements. WriteMessage would then put 0 in its place, so
      // ProtoFromOurs rejects such input when it compares.
      for (std::int32_t k = 0; k < count; ++k) ReadValue(in, message, field);
    } else if (!field->has_optional_keyword() || in.Take<std::uint8_t>() != 0) {
      ReadValue(in, message, field);
    }
  }
}

void WriteMessage(Writer& out, const Message& message);

// `index` picks the element of a repeated field and is ignored for a single one, for which
// WriteMessage passes 0.
void WriteValue(Writer& out, const Message& message, const FieldDescriptor* field, int index) {
  const Reflection& r = *message.GetReflection();
  const bool list = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_DOUBLE:
      out.Put(list ? r.GetRepeatedDouble(message, field, index) : r.GetDouble(message, field));
      break;
    case FieldDescriptor::CPPTYPE_INT32:
      out.Put(list ? r.GetRepeatedInt32(message, field, index) : r.GetInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      out.Put(static_cast<std::int32_t>(list ? r.GetRepeatedEnumValue(message, field, index)
                                             : r.GetEnumValue(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out.Put(static_cast<std::uint8_t>(
          (list ? r.GetRepeatedBool(message, field, index) : r.GetBool(message, field)) ? 1 : 0));
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      out.Text(list ? r.GetRepeatedString(message, field, index) : r.GetString(message, field));
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      WriteMessage(
          out, list ? r.GetRepeatedMessage(message, field, index) : r.GetMessage(message, field));
      break;
    default:
      throw MismatchError(field->full_name() + ": a type our encoding does not have");
  }
}

// Must keep the same layout as ReadMessage, field for field, since ProtoFromOurs compares the two
// byte for byte.
void WriteMessage(Writer& out, const Message& message) {
  const Descriptor& type = *message.GetDescriptor();
  const Reflection& r = *message.GetReflection();
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor* field = FieldAt(type, i);
    if (field->is_repeated()) {
      const int count = r.FieldSize(message, field);
      out.Put(static_cast<std::int32_t>(count));
      for (int k = 0; k < count; ++k) WriteValue(out, message, field, k);
    } else if (field->has_optional_keyword()) {
      // An optional field that was set to 0 is still present and gives the byte 1 and then the
      // zero; an absent one gives the single byte 0.
      const bool present = r.HasField(message, field);
      out.Put(static_cast<std::uint8_t>(present ? 1 : 0));
      if (present) WriteValue(out, message, field, 0);
    } else {
      WriteValue(out, message, field, 0);
    }
  }
}

// A parser holding the FlatBuffers schema, set to read and write the JSON
// that protobuf reads and writes.
std::unique_ptr<flatbuffers::Parser> MakeFlatParser() {
  flatbuffers::IDLOptions options;
  options.strict_json = true;
  // Enumerations are written as numbers, matching always_print_enums_as_ints in ProtoJson.
  options.output_enum_identifiers = false;
  options.indent_step = -1;
  auto parser = std::make_unique<flatbuffers::Parser>(options);
  // Loads the schema into the parser; ParseJson and GenerateText later depend on it to know the
  // root table.
  if (!parser->Parse(kFrameSchema)) {
    throw MismatchError("FlatBuffers schema: " + parser->error_);
  }
  return parser;
}

std::string ProtoJson(const Frame& frame) {
  google::protobuf::util::JsonPrintOptions options;
  // Otherwise protobuf would print a name such as frame_id as frameId.
  options.preserve_proto_field_names = true;
  options.always_print_enums_as_ints = true;
  // The FlatBuffers parser wants every field of a struct, zeros included.
  options.always_print_primitive_fields = true;
  std::string json;
  const auto status = google::protobuf::util::MessageToJsonString(frame, &json, options);
  if (!status.ok()) throw MismatchError("protobuf to JSON: " + status.ToString());
  return json;
}

// `buffer` read back through JSON into protobuf must be `frame`. FlatBuffers
// writes doubles in JSON with 15 significant digits, so they are compared to
// within what 15 digits hold; the buffer itself was read from protobuf's
// JSON, whose doubles read back exactly.
void CheckFlat(const flatbuffers::Parser& parser, const std::uint8_t* buffer, const Frame& frame,
               const char* what) {
  std::string json;
  if (!flatbuffers::GenerateText(parser, buffer, &json)) {
    throw MismatchError(std::string(what) + ": FlatBuffers cannot write the buffer as JSON");
  }
  Frame back;
  const auto status = google::protobuf::util::JsonStringToMessage(json, &back);
  if (!status.ok())
    throw MismatchError(std::string(what) + ": JSON to protobuf: " + status.ToString());
  std::string difference;
  google::protobuf::util::DefaultFieldComparator comparator;
  comparator.set_float_comparison(google::protobuf::util::DefaultFieldComparator::APPROXIMATE);
  // The tolerance is relative: 1/3 cut to 15 digits is off by about 3.3e-16, well within the
  // 3.3e-15 allowed. The tiny margin matters only for values next to zero.
  comparator.SetDefaultFractionAndMargin(1e-14, 1e-300);
  google::protobuf::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  // Has to be set before Compare, which fills the string as it goes. The differencer keeps
  // pointers to both the string and the comparator, so they are declared first and outlive it.
  differencer.ReportDifferencesToString(&difference);
  if (!differencer.Compare(frame, back)) {
    throw MismatchError(std::string(what) + " differs from the protobuf message: " + difference);
  }
}

}  // namespace

// `message` must come in empty: repeated fields are appended to and absent optional ones are not
// cleared. Two checks follow the walk, for unread bytes and for an exact re-encoding, the second
// catching values that were read but normalised.
void ProtoFromOurs(const Bytes& bytes, Message& message) {
  Reader in(bytes);
  ReadMessage(in, message);
  if (!in.AtEnd()) throw MismatchError("bytes left after the protobuf message was filled");
  if (OursFromProto(message) != bytes) {
    throw MismatchError("the protobuf message does not encode back to our bytes");
  }
}

Bytes OursFromProto(const Message& message) {
  Writer out;
  WriteMessage(out, message);
  return out.Take();
}

// Builds the buffer from JSON, then the object from the buffer, and checks each against `frame`.
FlatFrame FlatFromProto(const Frame& frame) {
  const auto parser = MakeFlatParser();
  if (!parser->ParseJson(ProtoJson(frame).c_str())) {
    throw MismatchError("JSON to FlatBuffers: " + parser->error_);
  }
  FlatFrame flat;
  const std::uint8_t* data = parser->builder_.GetBufferPointer();
  // Copied because the builder's memory belongs to the parser, which goes away on return.
  flat.buffer.assign(data, data + parser->builder_.GetSize());
  // Verified before CheckFlat and UnPack, since both follow the offsets in the buffer without
  // checking them.
  flatbuffers::Verifier verifier(flat.buffer.data(), flat.buffer.size());
  if (!fb::VerifyFrameBuffer(verifier))
    throw MismatchError("the FlatBuffers buffer fails to verify");
  CheckFlat(*parser, flat.buffer.data(), frame, "the FlatBuffers buffer");

  // UnPack returns an object the caller owns, and the unique_ptr takes it over.
  flat.object.reset(fb::GetFrame(flat.buffer.data())->UnPack());
  // The object cannot be turned into JSON directly, so it is packed into a second buffer, which
  // also exercises the Pack that the object is kept for.
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(fb::Frame::Pack(builder, flat.object.get()));
  CheckFlat(*parser, builder.GetBufferPointer(), frame, "the packed FlatBuffers object");
  return flat;
}

}  // namespace brix_bench
