// SPDX-License-Identifier: Apache-2.0
// A record that has been moved from, of every class: every operation on it
// acts as on a default record (reads, comparisons, text, codecs, copies),
// its first write gives it a value of its own, and no write to one ever
// shows in another moved-from record. A moved-from element of a list is
// written and compared as a default element.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brix/brix.h"
#include "fixtures.h"
#include "record_checks.h"

namespace tarn::iface::brix::testing {
namespace {

// Leaves `record` moved from (its value goes to a temporary).
template <class R>
void MoveAway(R& record) {
  // The new record takes the value over and is destroyed when the function returns. Nothing else
  // then holds the old value, so a later read of the source cannot find it by accident.
  R taken(std::move(record));
  // Reads the taken record so that the move has a visible use. It says nothing about the source,
  // whose behaviour is left to the callers to check.
  EXPECT_NE(taken.toString(), "");
}

template <class R>
R MovedFromFull() {
  // Starting from a filled sample matters: a default record would look the same before and after
  // the move, and the tests could not tell whether the old value had really gone.
  R record = Sample<R>::Full();
  MoveAway(record);
  return record;  // a move of a moved-from record: moved-from again
}

// Decodes `bytes` into `out` in place: the codec's own write path.
template <class R>
void DecodeInto(const Bytes& bytes, R& out) {
  // The stream is kept in a named pointer so that its position can still be asked for after the
  // decoder has used it.
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(bytes);
  detail::RecordMarshaller<R>::DecodeInto(stream, nullptr, out);
  // Bytes left over would mean that the decoder stopped early, even if the fields it did read
  // looked right.
  EXPECT_EQ(stream->Remaining(), 0u);
}

template <class R>
class MovedFromRecord : public ::testing::Test {
 protected:
  using Codec = typename Sample<R>::Codec;
  // Both reference records are const, so a test has to copy them before changing anything and they
  // remain valid to compare with until its end. Tests reach them through this-> because the
  // fixture is a base class that depends on the type parameter.
  const R default_{};
  const R full_ = Sample<R>::Full();
};

using AllRecords =
    ::testing::Types<PairXY, Box, Transformation, Rgb, Cmyk, ColorMapEntry, SpotMapEntry,
                     SpotTableEntry, InputColorParams, OverprintParams, PageColorParams,
                     TrappingParams, TrapRegion, PageRenderParams, PdfPageParams, InfoBarParams,
                     PlotCommand, PathParams, PlacedObject, TraceParams, Limits, GlobalBandParams,
                     GlobalParams, TagParams, JobParams, FrameColorParams, FattenParams,
                     RenderParams, CompressParams, FrameParams>;
// One list drives every test of this fixture. A new record class joins by being added here, and
// needs a Sample specialisation with Full and Codec.
TYPED_TEST_SUITE(MovedFromRecord, AllRecords);

TYPED_TEST(MovedFromRecord, ComparesPrintsAndEncodesAsADefaultRecord) {
  using Codec = typename TestFixture::Codec;
  // Short names for the two references. The tests compare what a moved-from record does with what
  // the default does, so nothing here depends on the fields of a particular class.
  const TypeParam& d = this->default_;
  const TypeParam& full = this->full_;
  const TypeParam moved = MovedFromFull<TypeParam>();
  const TypeParam other = MovedFromFull<TypeParam>();

  // Equivalence is tried with the moved-from record on the left, on the right, on both sides and
  // against itself, since an operator may treat its two operands differently when one has no value
  // of its own.
  ExpectEquivalent(moved, d);
  ExpectEquivalent(d, moved);
  ExpectEquivalent(moved, other);
  ExpectEquivalent(moved, moved);
  // The expected answer is computed from the default record and not written down, because whether
  // a default sorts before the sample is a matter for each class.
  EXPECT_EQ(moved == full, d == full);
  EXPECT_EQ(moved < full, d < full);
  EXPECT_EQ(full < moved, full < d);
  EXPECT_EQ(moved >= full, d >= full);

  // The text is obtained in three ways, through the member, the test helper and the free function,
  // and each must cope with a moved-from record by itself.
  EXPECT_EQ(moved.toString(), d.toString());
  EXPECT_EQ(TextOf(moved), d.toString());
  EXPECT_EQ(brix::ToString(moved), d.toString());

  // Size and bytes are checked separately because they are separate codec functions. If SizeOf
  // treated the record differently from the encoder, an enclosing message could announce a wrong
  // length.
  EXPECT_EQ(Codec::SizeOf(moved), Codec::SizeOf(d));
  EXPECT_EQ(Encoded<Codec>(moved), Encoded<Codec>(d));
}

TYPED_TEST(MovedFromRecord, CopiesOfItAreDefaultRecordsOfTheirOwn) {
  using Codec = typename TestFixture::Codec;
  TypeParam moved = MovedFromFull<TypeParam>();

  TypeParam constructed(moved);
  // The target is filled first, so the assignment has to replace an existing value. Assigning to a
  // default record would pass even if the assignment did nothing.
  TypeParam assigned = this->full_;
  assigned = moved;
  EXPECT_EQ(constructed, this->default_);
  EXPECT_EQ(assigned, this->default_);
  EXPECT_EQ(assigned.toString(), this->default_.toString());

  // Writing to a copy leaves the source, and every other record, alone.
  DecodeInto(Encoded<Codec>(this->full_), constructed);
  EXPECT_EQ(constructed, this->full_);
  EXPECT_EQ(moved, this->default_);
  EXPECT_EQ(assigned, this->default_);
  // A record built now must still be a default one. If moved-from records borrowed a common
  // default value and the write went into that, this is where it would show.
  EXPECT_EQ(TypeParam(), this->default_);
}

TYPED_TEST(MovedFromRecord, ItsFirstWriteGivesItAValueOfItsOwn) {
  using Codec = typename TestFixture::Codec;
  TypeParam decodedInto = MovedFromFull<TypeParam>();
  // A second moved-from record is created before the write and read after it, to catch a write
  // that lands in something the two have in common.
  const TypeParam untouched = MovedFromFull<TypeParam>();

  // The record has no earlier value to overwrite, so the decoder must provide one before it fills
  // in the fields.
  DecodeInto(Encoded<Codec>(this->full_), decodedInto);
  EXPECT_EQ(decodedInto, this->full_);
  EXPECT_EQ(decodedInto.toString(), this->full_.toString());
  EXPECT_EQ(untouched, this->default_);
  EXPECT_EQ(untouched.toString(), this->default_.toString());
  EXPECT_EQ(TypeParam(), this->default_);
}

TYPED_TEST(MovedFromRecord, MovesOnAndTakesAssignments) {
  TypeParam moved = MovedFromFull<TypeParam>();
  // Moving from a record that was already moved from must be allowed and must leave both sides
  // equal to a default record.
  TypeParam again(std::move(moved));
  EXPECT_EQ(again, this->default_);
  EXPECT_EQ(moved, this->default_);

  TypeParam target = this->full_;
  // The full target has to lose its value here. An assignment that skipped a source without a
  // value would leave the old contents in place.
  target = std::move(moved);
  EXPECT_EQ(target, this->default_);

  // Now the moved-from record is the target, first of a copy assignment and then, two lines on, of
  // a move assignment from a temporary. Both must make it an ordinary full record again.
  moved = this->full_;
  EXPECT_EQ(moved, this->full_);
  again = TypeParam(this->full_);
  EXPECT_EQ(again, this->full_);
}

// ---- lists of records -------------------------------------------------------------------

template <class R>
struct ListOf;
// These specialisations name the codec for a whole list of the element type. The primary template
// has no definition, so a type added to the list of element types without an entry here does not
// compile.
template <>
struct ListOf<ColorMapEntry> {
  using Codec = ColorMapMarshaller;
};
template <>
struct ListOf<SpotMapEntry> {
  using Codec = SpotMapMarshaller;
};
template <>
struct ListOf<SpotTableEntry> {
  using Codec = SpotTableMarshaller;
};
template <>
struct ListOf<PlotCommand> {
  using Codec = PlotCommandListMarshaller;
};
template <>
struct ListOf<PlacedObject> {
  using Codec = PlacedObjectListMarshaller;
};

// The fixture is empty because the test builds both of its lists itself; it exists to carry the
// element type.
template <class R>
class MovedFromElement : public ::testing::Test {};

using ListedRecords =
    ::testing::Types<ColorMapEntry, SpotMapEntry, SpotTableEntry, PlotCommand, PlacedObject>;
TYPED_TEST_SUITE(MovedFromElement, ListedRecords);

TYPED_TEST(MovedFromElement, IsWrittenAndComparedAsADefaultElement) {
  using Codec = typename ListOf<TypeParam>::Codec;
  using List = std::vector<TypeParam>;
  const TypeParam full = Sample<TypeParam>::Full();
  // Enough elements that the encoder's look-ahead reaches the moved-from ones.
  List list(20, full);
  // The expected list is the same 20 samples with real default records at the positions where the
  // other list is moved from, so the two must behave alike element by element.
  List expected(20, full);
  // Positions 0, 9 and 19 are the first, an inner and the last element, with full neighbours
  // around them. An encoder that lost its place at a moved-from element would garble a full one
  // after it.
  for (std::size_t i : {0u, 9u, 19u}) {
    MoveAway(list[i]);
    expected[i] = TypeParam();
  }

  EXPECT_EQ(list, expected);
  // Equal lists must also not be less in either direction; a comparison that ranked a moved-from
  // element below a default one would pass the equality check and fail here.
  EXPECT_FALSE(list < expected);
  EXPECT_FALSE(expected < list);
  EXPECT_EQ(TextOf(list), TextOf(expected));
  EXPECT_EQ(Codec::SizeOf(list), Codec::SizeOf(expected));
  EXPECT_EQ(Encoded<Codec>(list), Encoded<Codec>(expected));
  // Copying the list copies its moved-from elements one by one, which takes the element's copy
  // constructor through the same case as in the single-record tests.
  const List copy = list;
  EXPECT_EQ(copy, expected);
  // After the round trip the elements are real default records, since the bytes carry no sign that
  // a source element had been moved from.
  EXPECT_EQ(Decoded<Codec>(Encoded<Codec>(list)), expected);
}

// ---- plain fields ---------------------------------------------------------------------

// One field of a moved-from record: its getter hands out what a default
// record's does, and its setter gives the record a value that no other
// moved-from record sees.
template <class R, class T, class Set>
void ExpectFieldOfMovedFrom(T (R::*get)() const, Set set, const T& value) {
  // The value type is deduced from both the getter and the value, so the two must match exactly.
  // That is why text arguments carry the s suffix: a bare literal would be deduced as a character
  // array and not compile.
  R record = MovedFromFull<R>();
  // The read comes before the first write, while the record still has no value of its own.
  EXPECT_EQ((record.*get)(), (R().*get)());
  (record.*set)(value);
  EXPECT_EQ((record.*get)(), value);
  // These records are moved from after the write, so they would reveal a value left behind in a
  // shared default. The next line repeats the check for the whole record and not just this field.
  EXPECT_EQ((MovedFromFull<R>().*get)(), (R().*get)());
  EXPECT_EQ(MovedFromFull<R>(), R());
}

// Wraps a check with its own member pointer types in a plain callable, so that fields of different
// classes and types can stand in one table.
struct FieldCase {
  const char* name;
  std::function<void()> check;
};

// A field of each kind: numbers, flags, enumerations of both libraries,
// text, lists of numbers, of text and of records, nested records.
TEST(MovedFromField, ReadsAsADefaultFieldAndTakesAValue) {
  using namespace std::string_literals;
  // A row holds the getter, the setter and a value to store. The value should differ from the
  // field's default, or the read after the write would prove nothing.
  const FieldCase cases[] = {
      {"PairXY::Y", [] { ExpectFieldOfMovedFrom(&PairXY::getY, &PairXY::setY, -2.5); }},
      {"Box::Min",
       [] { ExpectFieldOfMovedFrom(&Box::getMin, &Box::setMin, Sample<PairXY>::Full()); }},
      {"SpotMapEntry::Name",
       [] { ExpectFieldOfMovedFrom(&SpotMapEntry::getName, &SpotMapEntry::setName, "n"s); }},
      {"SpotTableEntry::Tint",
       [] {
         ExpectFieldOfMovedFrom(&SpotTableEntry::getTint, &SpotTableEntry::setTint,
                                TintCurve{1, 2});
       }},
      {"InputColorParams::Intent",
       [] {
         ExpectFieldOfMovedFrom(&InputColorParams::getIntent, &InputColorParams::setIntent,
                                plenum::RENDERINGINTENT_RELATIVE_COLORIMETRIC);
       }},
      {"InputColorParams::ColorMap",
       [] {
         ExpectFieldOfMovedFrom(&InputColorParams::getColorMap, &InputColorParams::setColorMap,
                                FullColorMap(1));
       }},
      {"TrapRegion::TrappingEnabled",
       [] {
         ExpectFieldOfMovedFrom(&TrapRegion::getTrappingEnabled, &TrapRegion::setTrappingEnabled,
                                true);
       }},
      {"TrapRegion::TrappingParams",
       [] {
         ExpectFieldOfMovedFrom(&TrapRegion::getTrappingParams, &TrapRegion::setTrappingParams,
                                Sample<TrappingParams>::Full());
       }},
      {"InfoBarParams::Fields",
       [] {
         ExpectFieldOfMovedFrom(&InfoBarParams::getFields, &InfoBarParams::setFields,
                                InfoBarFields{"a", "b"});
       }},
      {"PathParams::Path",
       [] {
         ExpectFieldOfMovedFrom(&PathParams::getPath, &PathParams::setPath,
                                FullPlotCommandList(1, 3));
       }},
      {"PlacedObject::Ctm",
       [] {
         ExpectFieldOfMovedFrom(&PlacedObject::getCtm, &PlacedObject::setCtm,
                                FullTransformation(1));
       }},
      {"GlobalParams::FontPath",
       [] {
         ExpectFieldOfMovedFrom(&GlobalParams::getFontPath, &GlobalParams::setFontPath,
                                FontPathList{"/fonts"});
       }},
      {"GlobalParams::EnableGpu",
       [] { ExpectFieldOfMovedFrom(&GlobalParams::getEnableGpu, &GlobalParams::setEnableGpu, 7); }},
      {"JobParams::MarkerType",
       [] {
         ExpectFieldOfMovedFrom(&JobParams::getMarkerType, &JobParams::setMarkerType,
                                MARKERTYPE_TARN_RL);
       }},
      {"FrameParams::RenderParams",
       [] {
         ExpectFieldOfMovedFrom(&FrameParams::getRenderParams, &FrameParams::setRenderParams,
                                FullRenderParams());
       }},
  };
  for (const FieldCase& c : cases) {
    // The checks share one helper, so the name is what tells a reader which row failed. It is
    // dropped at the end of each round.
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// ---- optional fields ----------------------------------------------------------------------

// Where the getter of an absent optional reports from.
struct Site {
  // The three values are the place the report is expected to name, not the place of the test. They
  // are written out in each row, so a getter that reports another line or function needs its row
  // changed with it.
  const char* file;
  int line;
  const char* function;
};

// One optional field of a moved-from record: absent, its getter reports and
// throws as on a default record, the fallback getter and clear work, and
// setting it gives the record a value that no other moved-from record sees.
template <class R, class T, class GetOr, class Set>
void ExpectOptionalOfMovedFrom(bool (R::*has)() const, T (R::*get)() const, GetOr getOr, Set set,
                               void (R::*clear)(), const T& value, const Site& site) {
  R record = MovedFromFull<R>();
  // Created before anything is written and read near the end, so it covers records that were
  // already moved from at the time of the write.
  const R other = MovedFromFull<R>();
  EXPECT_FALSE((record.*has)());
  // The cast to void discards a result that is not expected to arrive, as the getter should report
  // and throw before it returns one.
  ExpectAbsentOptionalReport([&] { (void)(record.*get)(); }, site.file, site.line, site.function);
  // With the field absent the fallback getter must hand back its argument. This also must not
  // store it: the record still counts as unwritten for the setter below.
  EXPECT_EQ((record.*getOr)(value), value);

  // Clear gets a moved-from record of its own. Used on the first one, it might give that record a
  // value, and the setter below would no longer be the first write.
  R cleared = MovedFromFull<R>();
  (cleared.*clear)();
  EXPECT_FALSE((cleared.*has)());
  // Clearing a field that is already absent must leave the record equal to a default one, not just
  // report the field as missing.
  EXPECT_EQ(cleared, R());

  (record.*set)(value);
  EXPECT_TRUE((record.*has)());
  EXPECT_EQ((record.*get)(), value);
  // Three kinds of record must remain without the field: one moved from before the write, one
  // moved from after it, and a newly built one.
  EXPECT_FALSE((other.*has)());
  EXPECT_FALSE((MovedFromFull<R>().*has)());
  EXPECT_FALSE((R().*has)());
}

TEST(MovedFromOptional, ActsAsTheAbsentFieldOfADefaultRecord) {
  using namespace std::string_literals;
  // The rows cover nested records, text, a number, an enumeration and the sibling library's text
  // record. The last argument of a row is a braced Site, which lives until the call has finished.
  const FieldCase cases[] = {
      {"ColorMapEntry::RgbColor",
       [] {
         ExpectOptionalOfMovedFrom(
             &ColorMapEntry::hasRgbColor, &ColorMapEntry::getRgbColor,
             &ColorMapEntry::getOrDefaultRgbColor, &ColorMapEntry::setRgbColor,
             &ColorMapEntry::clearRgbColor, Sample<Rgb>::Full(),
             {"src\\ColorMapEntry", 39, "tarn::iface::brix::ColorMapEntry::getRgbColor"});
       }},
      {"PageColorParams::OutputIntentPath",
       [] {
         ExpectOptionalOfMovedFrom(
             &PageColorParams::hasOutputIntentPath, &PageColorParams::getOutputIntentPath,
             &PageColorParams::getOrDefaultOutputIntentPath, &PageColorParams::setOutputIntentPath,
             &PageColorParams::clearOutputIntentPath, "intent.icc"s,
             {"src\\PageColorParams", 39,
              "tarn::iface::brix::PageColorParams::getOutputIntentPath"});
       }},
      {"PlotCommand::X",
       [] {
         ExpectOptionalOfMovedFrom(
             &PlotCommand::hasX, &PlotCommand::getX, &PlotCommand::getOrDefaultX,
             &PlotCommand::setX, &PlotCommand::clearX, 2.5,
             {"src\\PlotCommand", 49, "tarn::iface::brix::PlotCommand::getX"});
       }},
      {"PathParams::StrokeColor",
       [] {
         ExpectOptionalOfMovedFrom(
             &PathParams::hasStrokeColor, &PathParams::getStrokeColor,
             &PathParams::getOrDefaultStrokeColor, &PathParams::setStrokeColor,
             &PathParams::clearStrokeColor, Sample<Cmyk>::Full(),
             {"src\\PathParams", 85, "tarn::iface::brix::PathParams::getStrokeColor"});
       }},
      {"PlacedObject::Path",
       [] {
         ExpectOptionalOfMovedFrom(
             &PlacedObject::hasPath, &PlacedObject::getPath, &PlacedObject::getOrDefaultPath,
             &PlacedObject::setPath, &PlacedObject::clearPath, Sample<PathParams>::Full(),
             {"src\\PlacedObject", 102, "tarn::iface::brix::PlacedObject::getPath"});
       }},
      {"PlacedObject::Text",
       [] {
         ExpectOptionalOfMovedFrom(
             &PlacedObject::hasText, &PlacedObject::getText, &PlacedObject::getOrDefaultText,
             &PlacedObject::setText, &PlacedObject::clearText, FullTextParams(2),
             {"src\\PlacedObject", 128, "tarn::iface::brix::PlacedObject::getText"});
       }},
      {"FrameColorParams::ProofRi",
       [] {
         ExpectOptionalOfMovedFrom(
             &FrameColorParams::hasProofRi, &FrameColorParams::getProofRi,
             &FrameColorParams::getOrDefaultProofRi, &FrameColorParams::setProofRi,
             &FrameColorParams::clearProofRi, plenum::RENDERINGINTENT_RELATIVE_COLORIMETRIC,
             {"src\\FrameColorParams", 101, "tarn::iface::brix::FrameColorParams::getProofRi"});
       }},
      {"CompressParams::HalftonePath",
       [] {
         ExpectOptionalOfMovedFrom(
             &CompressParams::hasHalftonePath, &CompressParams::getHalftonePath,
             &CompressParams::getOrDefaultHalftonePath, &CompressParams::setHalftonePath,
             &CompressParams::clearHalftonePath, "halftone"s,
             {"src\\CompressParams", 69, "tarn::iface::brix::CompressParams::getHalftonePath"});
       }},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the row inside the scope of its name, so messages from the helper and from the report
    // check both carry it.
    c.check();
  }
}

// The text record of the sibling library is a plain value whose members are
// standard strings and a number: moved from, it is still a whole value that
// compares, prints and travels.
TEST(MovedFromTextParams, IsStillAWholeValue) {
  facet::TextParams source = FullTextParams(1);
  const facet::TextParams taken(std::move(source));
  // Confirms that the value arrived in the new record before the source is examined.
  EXPECT_EQ(taken, FullTextParams(1));
  // A moved-from standard string is valid but its contents are unspecified, so the source cannot
  // be compared with a default record as in the other tests. It is compared with itself, which
  // must hold whatever the strings contain.
  EXPECT_TRUE(source == source);
  EXPECT_FALSE(source < source);
  EXPECT_NE(TextOf(source), "");
  const Bytes bytes = Encoded<facet::TextParamsMarshaller>(source);
  // The round trip is checked against the source in its present state, so it holds whether the
  // move emptied the strings or left something in them.
  EXPECT_EQ(Decoded<facet::TextParamsMarshaller>(bytes), source);
}

}  // namespace
}  // namespace tarn::iface::brix::testing
