// The track catalogue: the fixed description of every track id that has one,
// and the component lists of the vector tracks. Everything here is constant;
// every lookup builds its record (and its components) anew.
#include "Datalayer/TrackSettings.h"

#include "Datalayer/VectorIndex.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>

namespace {

// ---- components --------------------------------------------------------

constexpr int kNoClass = -1;

// Describes one component of a vector track as plain constant data. TrackSettingsFromId turns each
// row into a VectorIndex. Rows are filled by position, so the field order here must match the
// column order of every component array below; swapping two neighbouring fields of compatible
// types would still compile and silently change the meaning of the rows.
struct ComponentLayout
{
    // Component labels without an activity class reach the record exactly as written, with no
    // translation. Where a class name follows, the prefix must bring its own trailing blank,
    // because the two parts are joined without a separator: "PAEE avg " and class 2 give "PAEE avg
    // Walking" in an untranslated program.
    const char* label; // the fixed label, or the text before an activity class name
    // An index into kActivityClassNames, so valid values run from 0 to 8. The name is looked up
    // when the record is built and not stored here, because its translation depends on the
    // language active at that moment.
    int activityClass; // kNoClass, or the activity class whose name ends the label
    // Width in bytes of this component alone, so the components of one vector may differ. In kToa
    // the widths are 5, 1 and 2, which add up to 8 bytes. Widths such as 3 and 5 match no built-in
    // integer type and so cannot be replaced by a sizeof.
    quint8 byteWidth;
    // Sign of this component, independent of the isSigned flag of the track that owns the list.
    // The DW1000_DECA_STATS track is marked signed, for example, while its "Noise Level" and "TAG
    // id" components are unsigned.
    bool isSigned;
    // Factor of this component, passed on separately from the scale of the track. The two need not
    // agree: kDecaStats uses 0.01 for its two power values, while its track entry carries 1.0.
    // When changing the scale of a vector track, look at both places.
    double scaleFactor;
    // Unit text, copied without translation or trimming, so any blank written in a row ends up in
    // the record.
    const char* unit;
    // Handed to the VectorIndex unchanged; nothing here interprets it. The rows use -1 and 1. It
    // is a qint16, whereas the track's own precision is a qint8.
    qint16 precision;
};

// A view of one component array: a pointer and a length, without ownership. The arrays are
// constants with static storage, so the pointer stays valid for the whole run, and several tracks
// can share one array, as the many position tracks do with kTagPosition.
struct ComponentList
{
    // Points to the first row of the array, or is null when the list has no components. Read it
    // only for indices below count.
    const ComponentLayout* first;
    // Number of rows behind first. Zero goes together with the null pointer in kNoComponents, so a
    // loop bounded by count does not touch that pointer.
    int count;
};

// Builds a ComponentList from an array and lets the compiler deduce the length N from the array's
// type. A row added to or removed from a component array therefore corrects the count by itself.
// Taking the array by reference is what preserves N; a plain pointer argument would not compile.
// Being constexpr, it can be used inside the constant entry table.
template <std::size_t N>
constexpr ComponentList listOf(const ComponentLayout (&layouts)[N])
{
    // The array decays to a pointer to its first row. That address is allowed in a constant
    // expression because the component arrays live at namespace scope; an array local to a
    // function would not do. The cast turns the std::size_t length into the int that count holds,
    // which brace initialisation would otherwise have to accept as a narrowing.
    return ComponentList{layouts, int(N)};
}

// The list for tracks that have no components. In the entry table every row of type Vector names a
// real list, and the Scalar, VariantMap and DecaBlob rows use this one. A new row should keep that
// pairing, since type and list are set separately and nothing checks them against each other.
constexpr ComponentList kNoComponents{nullptr, 0};

// The activity class names, translated with the texts and context of the
// helper's class names (the screens show the same words for a class).
// clang-format off
const char* const kActivityClassNames[] = {
    QT_TRANSLATE_NOOP("QueltoHelper", "Inactivity"),
    QT_TRANSLATE_NOOP("QueltoHelper", "Low Activity"),
    QT_TRANSLATE_NOOP("QueltoHelper", "Walking"),
    QT_TRANSLATE_NOOP("QueltoHelper", "March With Backpack"),
    QT_TRANSLATE_NOOP("QueltoHelper", "Material Handling"),
    QT_TRANSLATE_NOOP("QueltoHelper", "Moderate Activity"),
    QT_TRANSLATE_NOOP("QueltoHelper", "Running"),
    QT_TRANSLATE_NOOP("QueltoHelper", "Sport"),
    QT_TRANSLATE_NOOP("QueltoHelper", "Intense Activity"),
};
// clang-format on

QString activityClassName(int activityClass)
{
    // Rejects everything outside the table, including kNoClass (-1), and answers with a null
    // QString, so a caller appending the result adds nothing. The table has nine names, so 8 is
    // the last accepted index and 9 is refused. The size is cast to int so that the comparison
    // stays between signed numbers.
    if (activityClass < 0 || activityClass >= int(std::size(kActivityClassNames)))
        return QString();
    // QT_TRANSLATE_NOOP only marks a text for extraction and leaves the plain literal in the
    // table, so the translation has to happen here, at run time. The context must be the same as
    // in the table above; otherwise no translation is found and Qt returns the source text. Class
    // 6, for example, gives "Running" or its translation.
    return QCoreApplication::translate("QueltoHelper", kActivityClassNames[activityClass]);
}

// clang-format off
constexpr ComponentLayout kAccelerationXyz[] = {
    {"X", kNoClass, 2, true, 1.0, "g", -1},
    {"Y", kNoClass, 2, true, 1.0, "g", -1},
    {"Z", kNoClass, 2, true, 1.0, "g", -1},
};

// Shared by the raw and the MPL rotation vectors, so a change here affects both tracks. The row
// order is the order of the components in the finished record: X is component 0, Y is 1 and Z is
// 2.
constexpr ComponentLayout kRotationXyz[] = {
    {"X", kNoClass, 2, true, 1.0, "deg/s", -1},
    {"Y", kNoClass, 2, true, 1.0, "deg/s", -1},
    {"Z", kNoClass, 2, true, 1.0, "deg/s", -1},
};

// The factor 0.15 is repeated here and in the two magnetic vector entries that use this list,
// because components and track are scaled separately. A raw value of 200 multiplied by 0.15 gives
// 30 uT. The tracks' limit of 4800 uT corresponds to a raw 32000, which still fits a signed
// two-byte integer.
constexpr ComponentLayout kMagneticFieldXyz[] = {
    {"X", kNoClass, 2, true, 0.15, "uT", -1},
    {"Y", kNoClass, 2, true, 0.15, "uT", -1},
    {"Z", kNoClass, 2, true, 0.15, "uT", -1},
};

// Four components of 4 bytes each, 16 bytes in total, with "a" first and then x, y and z. Six
// quaternion tracks share this list: the DMP, FUS, MAD and MAH ones and the Madgwick and Mahony
// ones. Reordering the rows would change the component positions of all six.
constexpr ComponentLayout kQuaternion[] = {
    {"a", kNoClass, 4, true, 1.0, "-", -1},
    {"x", kNoClass, 4, true, 1.0, "-", -1},
    {"y", kNoClass, 4, true, 1.0, "-", -1},
    {"z", kNoClass, 4, true, 1.0, "-", -1},
};

// Mixes two kinds of values. The two power components are signed and scaled by 0.01, so a raw
// -8050 stands for -80.5 dBm. The other two are unsigned and unscaled. This is why sign, scale and
// unit are kept for each component instead of being taken from the track, whose own unit is "dBm".
constexpr ComponentLayout kDecaStats[] = {
    {"RX Power", kNoClass, 2, true, 0.01, "dBm", 1},
    {"FP Power", kNoClass, 2, true, 0.01, "dBm", 1},
    {"Noise Level", kNoClass, 2, false, 1.0, "-", 1},
    {"TAG id", kNoClass, 2, false, 1.0, "-", 1},
};

// Track::ToaColumns
constexpr ComponentLayout kToa[] = {
    {"Anchor RX Timestamp", kNoClass, 5, false, 1.0, "-", 1},
    {"Tag ID", kNoClass, 1, false, 1.0, "-", 1},
    {"Sequence Number", kNoClass, 2, false, 1.0, "-", 1},
};

// Track::PositionColumns
constexpr ComponentLayout kTagPosition[] = {
    {"TAG POSITION X", kNoClass, 2, true, 1.0, "m", 1},
    {"TAG POSITION Y", kNoClass, 2, true, 1.0, "m", 1},
    {"TAG POSITION Z", kNoClass, 2, true, 1.0, "m", 1},
};

// The row number equals the tag number: "TM Stats" takes index 0, "Tag 1 Stats" index 1, and so on
// up to "Tag 22 Stats" at index 22, which makes 23 components of one byte each. Inserting a row
// anywhere but at the end would break this match. As an unsigned one-byte integer, a component can
// count up to 255 packets per second.
constexpr ComponentLayout kNetworkStats[] = {
    {"TM Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 1 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 2 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 3 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 4 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 5 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 6 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 7 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 8 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 9 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 10 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 11 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 12 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 13 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 14 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 15 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 16 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 17 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 18 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 19 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 20 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 21 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
    {"Tag 22 Stats", kNoClass, 1, false, 1.0, "packets/s", -1},
};

// Eight signed components of 3 bytes, 24 bytes in total. The label number is also the component
// index, starting at 0. A signed three-byte integer covers -8388608 to 8388607, and since there is
// no built-in type of that width its sign has to be extended when it is widened. Shared by the raw
// and the processed bed sensor track.
constexpr ComponentLayout kBedSensor[] = {
    {"Sensor0", kNoClass, 3, true, 1.0, "-", -1},
    {"Sensor1", kNoClass, 3, true, 1.0, "-", -1},
    {"Sensor2", kNoClass, 3, true, 1.0, "-", -1},
    {"Sensor3", kNoClass, 3, true, 1.0, "-", -1},
    {"Sensor4", kNoClass, 3, true, 1.0, "-", -1},
    {"Sensor5", kNoClass, 3, true, 1.0, "-", -1},
    {"Sensor6", kNoClass, 3, true, 1.0, "-", -1},
    {"Sensor7", kNoClass, 3, true, 1.0, "-", -1},
};

// Track::PWLSummaryColumns
constexpr ComponentLayout kPwlSummary[] = {
    {"Time", kNoClass, 2, false, 1.0, "s", 1},
    {"BedExitFunctionSetting", kNoClass, 1, false, 1.0, "on/off", 1},
    {"BedExitAlert", kNoClass, 1, false, 1.0, "-", 1},
    {"BedExitCall", kNoClass, 1, false, 1.0, "-", 1},
    {"BedExitConfirmation", kNoClass, 1, false, 1.0, "-", 1},
    {"MobilityFunctionEnabled", kNoClass, 1, false, 1.0, "on/off", 1},
    {"MobilityFunctionSettings", kNoClass, 1, false, 1.0, "-", 1},
    {"MobilityAlert", kNoClass, 1, false, 1.0, "on/off", 1},
    {"MobilityCall", kNoClass, 2, false, 1.0, "s", 1},
    {"MobilityUserInput", kNoClass, 1, false, 1.0, "-", 1},
    {"AcousticAlert", kNoClass, 1, false, 1.0, "-", 1},
    {"LockStatus", kNoClass, 1, false, 1.0, "on/off", 1},
    {"ControlSignal", kNoClass, 1, false, 1.0, "g/o/r", 1},
    {"BedEmptySince", kNoClass, 1, false, 1.0, "s", 1},
    {"IsRelevantMovement", kNoClass, 1, false, 1.0, "yes/no", 1},
    {"Displacement", kNoClass, 2, false, 1.0, "mm", 1},
    {"Variance", kNoClass, 2, false, 1.0, "-", 1},
    {"LastActivity", kNoClass, 2, false, 1.0, "s", 1},
    {"Position", kNoClass, 2, false, 1.0, "mm", 1},
    {"Mass", kNoClass, 2, false, 1.0, "10g", 1},
    {"Error", kNoClass, 1, false, 1.0, "-", 1},
    {"ErrorTimer", kNoClass, 1, false, 1.0, "-", 1},
};

// Track::KOLMvectorColumns
constexpr ComponentLayout kSplitBasedAverages[] = {
    {"GCT AVG Both", kNoClass, 4, true, 1.0, "-", -1},
    {"GCT AVG Left", kNoClass, 4, true, 1.0, "-", -1},
    {"GCT AVG Right", kNoClass, 4, true, 1.0, "-", -1},
    {"Steps Count", kNoClass, 4, true, 1.0, "-", -1},
    {"Steps Freq.", kNoClass, 4, true, 1.0, "-", -1},
    {"Step Length", kNoClass, 4, true, 1.0, "-", -1},
};

// Track::GonioVectorColumn. The units " - " of the two last quaternion
// columns carry their blanks on purpose.
constexpr ComponentLayout kGonioVector[] = {
    {"AlphaFoot", kNoClass, 8, true, 1.0, "degrees", -1},
    {"AlphaShin", kNoClass, 8, true, 1.0, "degrees", -1},
    {"AlphaUpperLeg", kNoClass, 8, true, 1.0, "degrees", -1},
    {"AlphaDiffFootShin", kNoClass, 8, true, 1.0, "degrees", -1},
    {"DiffShinUpperLeg", kNoClass, 8, true, 1.0, "degrees", -1},
    {"quatFootW", kNoClass, 8, true, 1.0, "-", -1},
    {"quatFootX", kNoClass, 8, true, 1.0, "-", -1},
    {"quatFootY", kNoClass, 8, true, 1.0, "-", -1},
    {"quatFootZ", kNoClass, 8, true, 1.0, "-", -1},
    {"quatShinW", kNoClass, 8, true, 1.0, "-", -1},
    {"quatShinX", kNoClass, 8, true, 1.0, "-", -1},
    {"quatShinY", kNoClass, 8, true, 1.0, "-", -1},
    {"quatShinZ", kNoClass, 8, true, 1.0, " - ", -1},
    {"quatUpperLegW", kNoClass, 8, true, 1.0, "-", -1},
    {"quatUpperLegX", kNoClass, 8, true, 1.0, "-", -1},
    {"quatUpperLegY", kNoClass, 8, true, 1.0, "-", -1},
    {"quatUpperLegZ", kNoClass, 8, true, 1.0, " - ", -1},
};

// Track::MERLAvectorColumnDailyStat
constexpr ComponentLayout kMerlaDailyStat[] = {
    {"Valid Counts", kNoClass, 4, false, 1.0, "min/day", -1},
    {"Valid Heart Rate", kNoClass, 4, false, 1.0, "min/day", -1},
    {"", 0, 4, false, 1.0, "min/class", -1},
    {"", 1, 4, false, 1.0, "min/class", -1},
    {"", 2, 4, false, 1.0, "min/class", -1},
    {"", 3, 4, false, 1.0, "min/class", -1},
    {"", 4, 4, false, 1.0, "min/class", -1},
    {"", 5, 4, false, 1.0, "min/class", -1},
    {"", 6, 4, false, 1.0, "min/class", -1},
    {"", 7, 4, false, 1.0, "min/class", -1},
    {"", 8, 4, false, 1.0, "min/class", -1},
    {"PAEE avg ", 0, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 1, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 2, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 3, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 4, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 5, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 6, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 7, 4, false, 1.0, "kJ/min", -1},
    {"PAEE avg ", 8, 4, false, 1.0, "kJ/min", -1},
    {"PAEE sum ", 0, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 1, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 2, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 3, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 4, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 5, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 6, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 7, 4, false, 1.0, "kJ", -1},
    {"PAEE sum ", 8, 4, false, 1.0, "kJ", -1},
    {"Distance per Day", kNoClass, 4, false, 1.0, "m/day", -1},
    {"PAEE", kNoClass, 4, false, 1.0, "kJ/day", -1},
    {"Total Energy Expenditure", kNoClass, 4, false, 1.0, "kJ/day", -1},
    {"Walked Inclination", kNoClass, 4, false, 1.0, "m/day", -1},
    {"Walked Declination", kNoClass, 4, false, 1.0, "m/day", -1},
};

// Track::MERLAvectorColumn60sStat
constexpr ComponentLayout kMerla60sStat[] = {
    {"Heart Rate", kNoClass, 4, false, 1.0, "bpm", 1},
    {"Speed", kNoClass, 4, false, 1.0, "m/s", -1},
    {"Distance", kNoClass, 4, false, 1.0, "m", -1},
    {"Counts Hip X", kNoClass, 4, false, 1.0, "cpm", -1},
    {"Counts Hip Y", kNoClass, 4, false, 1.0, "cpm", -1},
    {"Counts Hip Z", kNoClass, 4, false, 1.0, "cpm", -1},
    {"Counts Backpack Vector Sum", kNoClass, 4, false, 1.0, "cpm", -1},
    {"Step Frequency", kNoClass, 4, false, 1.0, "steps/2s", -1},
    {"Altitude", kNoClass, 4, false, 1.0, "m asl", -1},
    {"Walked Inclination", kNoClass, 4, false, 1.0, "m", -1},
    {"Walked Declination", kNoClass, 4, false, 1.0, "m", -1},
};

// One row for each activity class, with the component index equal to the class number, so that
// component 2 is named after "Walking". The labels come from kActivityClassNames, so a class added
// there needs a row here too, and also in kMerlaPaeePerActivity and in the three class blocks of
// kMerlaDailyStat.
constexpr ComponentLayout kMerlaActivityClass[] = {
    {"", 0, 4, false, 1.0, "min/class", 1},
    {"", 1, 4, false, 1.0, "min/class", 1},
    {"", 2, 4, false, 1.0, "min/class", 1},
    {"", 3, 4, false, 1.0, "min/class", 1},
    {"", 4, 4, false, 1.0, "min/class", 1},
    {"", 5, 4, false, 1.0, "min/class", 1},
    {"", 6, 4, false, 1.0, "min/class", 1},
    {"", 7, 4, false, 1.0, "min/class", 1},
    {"", 8, 4, false, 1.0, "min/class", 1},
};

// One row for each activity class, again with the component index equal to the class number. The
// blank at the end of the prefix is needed because the class name is appended directly: index 6
// becomes "PAEE per Class Running" when no translation is installed.
constexpr ComponentLayout kMerlaPaeePerActivity[] = {
    {"PAEE per Class ", 0, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 1, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 2, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 3, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 4, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 5, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 6, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 7, 4, false, 1.0, "kJ/min", -1},
    {"PAEE per Class ", 8, 4, false, 1.0, "kJ/min", -1},
};

// Only the first component is signed, because the difference between two successive intervals can
// be negative. SDNN is a standard deviation and RMSSD a root mean square, and neither can fall
// below zero.
constexpr ComponentLayout kMerlaHrVariability[] = {
    {"RR Differences", kNoClass, 4, true, 1.0, "ms", 1},
    {"SDNN", kNoClass, 4, false, 1.0, "ms", 1},
    {"RMSSD", kNoClass, 4, false, 1.0, "ms", 1},
};

// Three unsigned components of 4 bytes, used only by the DSP_MERLA_MEASUREMENT_STATS track. The
// labels are not passed through the translation, so they appear in the record in every language as
// they are written here.
constexpr ComponentLayout kMerlaMeasurementStats[] = {
    {"Active Rato", kNoClass, 4, false, 1.0, "-", 1},
    {"Hr to Active Rato", kNoClass, 4, false, 1.0, "-", 1},
    {"Days OK", kNoClass, 4, false, 1.0, "-", 1},
};
// clang-format on

// ---- entries -----------------------------------------------------------

constexpr quint32 kNoLimit = 0xFFFFFFFFu;
// Multiplying a raw 8388608 by this factor gives 2400, the upper limit of the ECG entries, and a
// raw 4194304 gives 1200. The quotient equals 75 / 2^18, about 0.000286, which a double holds
// exactly, so the constant itself adds no rounding error. Both operands must stay floating point,
// since an integer division would give 0.
constexpr double kEcgScale = 2400.0 / 8388608.0; // 2400 / 2^23
// Used by the DSP_CHANNEL2 entry alone; the channels 0 and 1 beside it keep the factor 1.0.
// Multiplying a raw 3072 by it gives 1.5. As a power of two the factor is exact in a double. The
// limit of 17 in that entry corresponds to a raw 34816.
constexpr double kUserAlgo2Scale = 1.0 / 2048.0; // 2^-11

// One row of the catalogue, holding everything about a track that is fixed at compile time. It
// uses only plain types and const char pointers, because a QString could not be part of this
// constexpr table; TrackSettingsFromId makes the conversion. Rows are filled by position, so
// adding, removing or moving a field means changing each row of kEntries.
struct EntryLayout
{
    // The key of the table. The rows must be in strictly ascending order of this value, which is
    // checked at compile time below. The enum constants are converted inside a brace initialiser,
    // so one that does not fit a quint32 would be a compile error and not a silent wrap.
    quint32 id;
    // Either a plain literal or one wrapped in QT_TRANSLATE_NOOP, which marks the text for the
    // translation tools and leaves the literal as it is. Several tracks share a label, "Heart
    // Rate" and "Altitude" among them, so a label cannot serve as a key.
    const char* label;
    // Must go together with the macro on the label. The flag without the macro would ask for a
    // text the translation tools did not collect from this row, and the macro without the flag
    // would have the text translated but not used. In the table the rows with true are the ones
    // whose label is wrapped.
    bool translated;     // label passed through the translation (context QObject)
    // Only the six XYZ vectors, raw and MPL, of acceleration, rotation and magnetic field have
    // nullptr here. Names are not unique: the raw, MPL and mobile X accelerations are all called
    // "AccX", so the id is the only reliable way to tell tracks apart.
    const char* varName; // nullptr: the default variable name
    // Unit of the track as a whole, copied without translation. The components of a vector carry
    // units of their own, which may differ from this one. It must not be null by the convention of
    // this table: varName is the only text whose null pointer has a meaning.
    const char* unit;
    // Vector rows are the ones that come with a component list. The remaining types in the table
    // are Scalar, VariantMap for the two user tag tracks and DecaBlob for the payload track.
    TrackType type;
    // Sign at track level. It is not handed down to the components: DSP_MERLA_DAILY_STAT is marked
    // signed here, while all components in its list are unsigned.
    bool isSigned;
    // Factor at track level, independent of the factors in the component list. For the pressure
    // track it is 0.01, so a raw 101325 stands for 1013.25 mbar.
    double scaleFactor;
    // Copied to precisionScalar as it stands; nothing here interprets it. The table uses -1, 0, 1
    // and 4. Being a qint8, it could not hold more than 127.
    qint8 precision;
    // Lower limit, expressed in the scaled unit and not in raw counts: the pressure tracks start
    // at 500 mbar, which is a raw 50000 at the scale of 0.01. In each row it is smaller than maxY.
    // Since both are doubles next to each other, the compiler would not notice if they were
    // swapped.
    double minY;
    // Upper limit in the same scaled unit as minY. If the scale of a track changes while its unit
    // stays the same, the two limits stay as they are; if the unit changes, they have to be
    // converted with it.
    double maxY;
    // The rows use 0, 50, 3000 or kNoLimit. The last is the largest quint32, so no distance held
    // in a quint32 can exceed it, and a comparison against it needs no special case.
    quint32 tolerance;
    // True in four rows only: the jump height, the jump state and the two ground contact state
    // tracks. It ends up in doEmitUpdates.
    bool updates;
    // Refers to a shared constant array and does not copy it, so rows with the same list see the
    // same components. It stands last, as does its column in the table, and must be kNoComponents
    // for a track without components.
    ComponentList components;
};

// Ordered by id. Columns: id, label, translated, variable name, unit, type,
// signed, scale, precision, minY, maxY, lookup tolerance, updates, components.
// clang-format off
constexpr EntryLayout kEntries[] = {
    {Track::MPU9250_ACC_X_RAW, QT_TRANSLATE_NOOP("QObject", "Acc. X"), true, "AccX", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_ACC_Y_RAW, QT_TRANSLATE_NOOP("QObject", "Acc. Y"), true, "AccY", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_ACC_Z_RAW, QT_TRANSLATE_NOOP("QObject", "Acc. Z"), true, "AccZ", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_ACC_XYZ_RAW, QT_TRANSLATE_NOOP("QObject", "Acceleration"), true, nullptr, "g", Vector, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, listOf(kAccelerationXyz)},
    {Track::MPU9250_GYR_X_RAW, QT_TRANSLATE_NOOP("QObject", "Gyr. X"), true, "GyrX", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_GYR_Y_RAW, QT_TRANSLATE_NOOP("QObject", "Gyr. Y"), true, "GyrY", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_GYR_Z_RAW, QT_TRANSLATE_NOOP("QObject", "Gyr. Z"), true, "GyrZ", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_GYR_XYZ_RAW, QT_TRANSLATE_NOOP("QObject", "Rotation"), true, nullptr, "deg/s", Vector, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, listOf(kRotationXyz)},
    {Track::MPU9250_MAG_X_RAW, QT_TRANSLATE_NOOP("QObject", "Mag. X"), true, "MagX", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_MAG_Y_RAW, QT_TRANSLATE_NOOP("QObject", "Mag. Y"), true, "MagY", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_MAG_Z_RAW, QT_TRANSLATE_NOOP("QObject", "Mag. Z"), true, "MagZ", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_MAG_XYZ_RAW, QT_TRANSLATE_NOOP("QObject", "Magnetic Field"), true, nullptr, "uT", Vector, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, listOf(kMagneticFieldXyz)},
    {Track::MPU9250_FUS_Q_DMP, QT_TRANSLATE_NOOP("QObject", "Quat 6 Axis DMP"), true, "Quat6DMP", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kQuaternion)},
    {Track::MPU9250_FUS_Q_FUS, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis MPL"), true, "Quat9MPL", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kQuaternion)},
    {Track::MPU9250_ACC_X_MPL, QT_TRANSLATE_NOOP("QObject", "Acc. X MPL"), true, "AccX", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_ACC_Y_MPL, QT_TRANSLATE_NOOP("QObject", "Acc. Y MPL"), true, "AccY", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_ACC_Z_MPL, QT_TRANSLATE_NOOP("QObject", "Acc. Z MPL"), true, "AccZ", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_ACC_XYZ_MPL, QT_TRANSLATE_NOOP("QObject", "Acceleration MPL"), true, nullptr, "g", Vector, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, listOf(kAccelerationXyz)},
    {Track::MPU9250_GYR_X_MPL, QT_TRANSLATE_NOOP("QObject", "Gyr. X MPL"), true, "GyrX", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_GYR_Y_MPL, QT_TRANSLATE_NOOP("QObject", "Gyr. Y MPL"), true, "GyrY", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_GYR_Z_MPL, QT_TRANSLATE_NOOP("QObject", "Gyr. Z MPL"), true, "GyrZ", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_GYR_XYZ_MPL, QT_TRANSLATE_NOOP("QObject", "Rotation MPL"), true, nullptr, "deg/s", Vector, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, listOf(kRotationXyz)},
    {Track::MPU9250_MAG_X_MPL, QT_TRANSLATE_NOOP("QObject", "Mag. X MPL"), true, "MagX", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_MAG_Y_MPL, QT_TRANSLATE_NOOP("QObject", "Mag. Y MPL"), true, "MagY", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_MAG_Z_MPL, QT_TRANSLATE_NOOP("QObject", "Mag. Z MPL"), true, "MagZ", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MPU9250_MAG_XYZ_MPL, QT_TRANSLATE_NOOP("QObject", "Magnetic Field MPL"), true, nullptr, "uT", Vector, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, listOf(kMagneticFieldXyz)},
    {Track::MPU9250_FUS_MAD, QT_TRANSLATE_NOOP("QObject", "Quat Mad 6 Axis MPU"), true, "Quat6MPU_MAD", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kQuaternion)},
    {Track::MPU9250_FUS_MAH, QT_TRANSLATE_NOOP("QObject", "Quat Mah 6 Axis MPU"), true, "Quat6MPU_MAH", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kQuaternion)},

    {Track::MS5637_PRESS, QT_TRANSLATE_NOOP("QObject", "Pressure"), true, "pressure", "mbar", Scalar, true, 0.01, 0, 500.0, 1200.0, kNoLimit, false, kNoComponents},
    {Track::MS5637_TEMP, QT_TRANSLATE_NOOP("QObject", "Temperature"), true, "temperature", "celsius", Scalar, true, 0.01, -1, -20.0, 50.0, kNoLimit, false, kNoComponents},
    {Track::MS5637_ASL, QT_TRANSLATE_NOOP("QObject", "Altitude"), true, "altitude", "m asl", Scalar, true, 0.01, -1, 0.0, 4000.0, kNoLimit, false, kNoComponents},
    {Track::MS5637_PRESS_MEDIAN, QT_TRANSLATE_NOOP("QObject", "Pressure Median"), true, "pressure median", "mbar", Scalar, true, 0.01, 0, 500.0, 1200.0, kNoLimit, false, kNoComponents},
    {Track::MS5637_PRESS_FILT, QT_TRANSLATE_NOOP("QObject", "Pressure Filt"), true, "pressure", "mbar", Scalar, true, 0.01, 0, 500.0, 1200.0, kNoLimit, false, kNoComponents},

    {Track::GPIO_BATT_VOLT, QT_TRANSLATE_NOOP("QObject", "Battery Voltage"), true, "battVoltage", "mV", Scalar, true, 1.0, 0, 2000.0, 4300.0, kNoLimit, false, kNoComponents},
    {Track::GPIO_CHARGE_STATE, QT_TRANSLATE_NOOP("QObject", "Charging State"), true, "chargeState", "isCharging", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::GPIO_CHARGE_CURRENT, QT_TRANSLATE_NOOP("QObject", "Battery Charge Current"), true, "chargeCurrent", "mA", Scalar, true, 1.0, 0, 0.0, 150.0, kNoLimit, false, kNoComponents},
    {Track::GPIO_ADC_CH3, QT_TRANSLATE_NOOP("QObject", "ADC Value Channel 3"), true, "ADCvalueCH3", "value@3V3ref", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::GPIO_ADC_CH4, QT_TRANSLATE_NOOP("QObject", "ADC Value Channel 4"), true, "ADCvalueCH4", "value@3V3ref", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::GPIO_FRQ_CH0, QT_TRANSLATE_NOOP("QObject", "Freq Chnl0"), true, "Frq0", "Hz", Scalar, true, 1.0, 0, 0.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::GPIO_FRQ_CH1, QT_TRANSLATE_NOOP("QObject", "Freq Chnl1"), true, "Frq1", "Samples", Scalar, true, 1.0, 0, 0.0, 6000.0, kNoLimit, false, kNoComponents},
    {Track::GPIO_FRQ_CH2, QT_TRANSLATE_NOOP("QObject", "Freq Chnl2"), true, "Frq2", "Samples", Scalar, true, 1.0, 0, 0.0, 6000.0, kNoLimit, false, kNoComponents},

    {Track::DW1000_RANGE, "DecaRange", false, "Range", "m", Scalar, true, 1.0, -1, 0.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DW1000_DECA_STATS, QT_TRANSLATE_NOOP("QObject", "UWB Stats"), true, "DecaStats", "dBm", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kDecaStats)},
    {Track::DW1000_TOA, QT_TRANSLATE_NOOP("QObject", "Decawave TOA"), true, "DecaTOA", "Time Of Arrival", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kToa)},
    {Track::DW1000_TDOA, "TDOA", false, "TDOA", "-", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DW1000_3DPOSITION, QT_TRANSLATE_NOOP("QObject", "Decawave Position"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_MEDIAN, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median"), true, "DecaPositionMedian", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_TOA_PAYLOAD, QT_TRANSLATE_NOOP("QObject", "Payload"), true, "DecaTOApayload", "Raw Payload", DecaBlob, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DW1000_NETWORK_STATS, QT_TRANSLATE_NOOP("QObject", "Decawave Network Stats"), true, "DecawaveNetworkStats", "", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kNetworkStats)},
    {Track::DW1000_3DPOSITION_REF1, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 1"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_REF2, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 2"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_REF3, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 3"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_REF4, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 4"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_REF5, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 5"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_REF6, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 6"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_MEDIAN_REF1, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 1"), true, "DecaPositionMedian", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_MEDIAN_REF2, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 2"), true, "DecaPositionMedian", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_MEDIAN_REF3, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 3"), true, "DecaPositionMedian", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_MEDIAN_REF4, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 4"), true, "DecaPositionMedian", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_MEDIAN_REF5, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 5"), true, "DecaPositionMedian", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_MEDIAN_REF6, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 6"), true, "DecaPositionMedian", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_SPEED, QT_TRANSLATE_NOOP("QObject", "Speed Calculation Deca"), true, "SpeedFromDecaPosition", "m/s", Scalar, true, 1.0, 4, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DW1000_SPRINTS, QT_TRANSLATE_NOOP("QObject", "Sprints Detection Deca"), true, "SprintsDetection", "m/s", Scalar, true, 1.0, 4, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, QT_TRANSLATE_NOOP("QObject", "Decawave Position All references"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_SMOOTH_MEDIAN, QT_TRANSLATE_NOOP("QObject", "Decawave Position smoothed median"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},
    {Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, QT_TRANSLATE_NOOP("QObject", "Decawave Position smoothed median average"), true, "DecaPosition", "3D Position", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kTagPosition)},

    {Track::BLE_HEARTRATE, "Heart Rate", false, "HeartRate", "bpm", Scalar, false, 1.0, 0, 0.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::BLE_RR_INTERVAL, "RR Interval", false, "RRInterval", "ms", Scalar, false, 1.0, 0, 200.0, 1500.0, kNoLimit, false, kNoComponents},

    {Track::PWL_BED_SENSOR_TRACK_RAW, QT_TRANSLATE_NOOP("QObject", "PWL BedSensor Raw"), true, "PWLBedSensor", "", Vector, true, 1.0, -1, -17.0, 17.0, 0, false, listOf(kBedSensor)},
    {Track::PWL_BED_SENSOR_TRACK, QT_TRANSLATE_NOOP("QObject", "PWL BedSensor"), true, "PWLBedSensor", "", Vector, true, 1.0, -1, -17.0, 17.0, 0, false, listOf(kBedSensor)},
    {Track::PWL_POSITION, QT_TRANSLATE_NOOP("QObject", "Position, COM x"), true, "CenterOfMassX", "mm", Scalar, true, 1.0, -1, -400.0, 400.0, 50, false, kNoComponents},
    {Track::PWL_POSITION_MEAN, QT_TRANSLATE_NOOP("QObject", "Position Mean"), true, "PositionMean", "-", Scalar, true, 1.0, -1, -400.0, 400.0, 50, false, kNoComponents},
    {Track::PWL_POSITION_VARIANCE, QT_TRANSLATE_NOOP("QObject", "Position Variance"), true, "PositionVariance", "-", Scalar, true, 1.0, -1, -1000.0, 1000.0, 50, false, kNoComponents},
    {Track::PWL_TOTAL_FORCE, QT_TRANSLATE_NOOP("QObject", "Total Force"), true, "TotalForce", "-", Scalar, true, 1.0, -1, -1000.0, 1000.0, 50, false, kNoComponents},
    {Track::PWL_FORCE_MEAN, QT_TRANSLATE_NOOP("QObject", "Force Mean"), true, "ForceMean", "-", Scalar, true, 1.0, -1, -400.0, 400.0, 50, false, kNoComponents},
    {Track::PWL_FORCE_VARIANCE, QT_TRANSLATE_NOOP("QObject", "Force Variance"), true, "ForceVariance", "-", Scalar, true, 1.0, -1, -400.0, 400.0, 50, false, kNoComponents},
    {Track::PWL_POSITION_MEAN_60s, QT_TRANSLATE_NOOP("QObject", "Position Mean 60s"), true, "PositionMean60s", "-", Scalar, true, 1.0, -1, -400.0, 400.0, 3000, false, kNoComponents},
    {Track::PWL_POSITION_VARIANCE_60s, QT_TRANSLATE_NOOP("QObject", "Position Variance 60s"), true, "PositionVariance60s", "-", Scalar, true, 1.0, -1, -400.0, 400.0, 3000, false, kNoComponents},
    {Track::PWL_FORCE_MEAN_60s, QT_TRANSLATE_NOOP("QObject", "Force Mean 60s"), true, "ForceMean60s", "-", Scalar, true, 1.0, -1, -400.0, 400.0, 3000, false, kNoComponents},
    {Track::PWL_FORCE_VARIANCE_60s, QT_TRANSLATE_NOOP("QObject", "Force Variance 60s"), true, "ForceVariance60s", "-", Scalar, true, 1.0, -1, -400.0, 400.0, 3000, false, kNoComponents},
    {Track::PWL_STATE_GREEN, QT_TRANSLATE_NOOP("QObject", "State green"), true, "StateGreen", "-", Scalar, true, 1.0, -1, 0.0, 1.0, 3000, false, kNoComponents},
    {Track::PWL_STATE_ORANGE, QT_TRANSLATE_NOOP("QObject", "State orange"), true, "StateOrange", "-", Scalar, true, 1.0, -1, 0.0, 1.0, 3000, false, kNoComponents},
    {Track::PWL_STATE_RED, QT_TRANSLATE_NOOP("QObject", "State red"), true, "StateRed", "-", Scalar, true, 1.0, -1, 0.0, 1.0, 3000, false, kNoComponents},
    {Track::PWL_STATE, QT_TRANSLATE_NOOP("QObject", "State"), true, "State", "-", Scalar, true, 1.0, -1, 0.0, 2.0, 3000, false, kNoComponents},
    {Track::PWL_STATE_BED_EMPTY, QT_TRANSLATE_NOOP("QObject", "Bed Empty"), true, "BedEmpty", "-", Scalar, true, 1.0, -1, 0.0, 1.0, 3000, false, kNoComponents},
    {Track::PWL_RELEVANT_MOVEMENTS, QT_TRANSLATE_NOOP("QObject", "Relevant Movements"), true, "RelevantMovements", "-", Scalar, true, 1.0, -1, 0.0, 1.0, kNoLimit, false, kNoComponents},
    {Track::PWL_IRRELEVANT_MOVEMENTS, QT_TRANSLATE_NOOP("QObject", "Irrelevant Movements"), true, "IrrelevantMovements", "-", Scalar, true, 1.0, -1, 0.0, 1.0, kNoLimit, false, kNoComponents},
    {Track::PWL_STATE_SYSTEM_ERROR, QT_TRANSLATE_NOOP("QObject", "System Error"), true, "System Error", "-", Scalar, true, 1.0, -1, 0.0, 1.0, 3000, false, kNoComponents},
    {Track::PWL_SUMMARY_1s, "PWL", false, "PWL", "-", Vector, true, 1.0, -1, -17.0, 17.0, 3000, false, listOf(kPwlSummary)},
    {Track::PWL_SUMMARY_60s, "PWL", false, "PWL", "-", Vector, true, 1.0, -1, -17.0, 17.0, 3000, false, listOf(kPwlSummary)},

    {Track::USER_TAG_ONE, "User Tag One", false, "UserTagOne", "-", VariantMap, true, 1.0, -1, 0.0, 2000.0, 0, false, kNoComponents},
    {Track::USER_TAG_ONE_STAT, "Statistic user tag one", false, "StatUserTagOne", "-", VariantMap, true, 1.0, -1, 0.0, 2000.0, 0, false, kNoComponents},

    {Track::CC_ECG_CHANNEL_1, "ECG Channel1", false, "EcgChannel1", "mv", Scalar, true, kEcgScale, -1, -2400.0, 2400.0, kNoLimit, false, kNoComponents},
    {Track::CC_ECG_CHANNEL_2, "ECG Channel2", false, "EcgChannel2", "mv", Scalar, true, kEcgScale, -1, -2400.0, 2400.0, kNoLimit, false, kNoComponents},
    {Track::CC_ECG_CHANNEL_3, "ECG Channel3", false, "EcgChannel3", "mv", Scalar, true, kEcgScale, -1, -2400.0, 2400.0, kNoLimit, false, kNoComponents},
    {Track::CC_ECG_CHANNEL_4, "ECG Channel4", false, "EcgChannel4", "mv", Scalar, true, kEcgScale, -1, -2400.0, 2400.0, kNoLimit, false, kNoComponents},
    {Track::CC_ECG_CHANNEL_5, "ECG Channel5", false, "EcgChannel5", "mv", Scalar, true, kEcgScale, -1, -2400.0, 2400.0, kNoLimit, false, kNoComponents},

    {Track::MOBILE_ACC_X, QT_TRANSLATE_NOOP("QObject", "Acc. X"), true, "AccX", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_ACC_Y, QT_TRANSLATE_NOOP("QObject", "Acc. Y"), true, "AccY", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_ACC_Z, QT_TRANSLATE_NOOP("QObject", "Acc. Z"), true, "AccZ", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_ACC_VEC, "Acceleration Vector Magnitude", false, "AccVecMag", "-", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_GYR_X, QT_TRANSLATE_NOOP("QObject", "Gyr. X"), true, "GyrX", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_GYR_Y, QT_TRANSLATE_NOOP("QObject", "Gyr. Y"), true, "GyrY", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_GYR_Z, QT_TRANSLATE_NOOP("QObject", "Gyr. Z"), true, "GyrZ", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_MAG_X, QT_TRANSLATE_NOOP("QObject", "Mag. X"), true, "MagX", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_MAG_Y, QT_TRANSLATE_NOOP("QObject", "Mag. Y"), true, "MagY", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_MAG_Z, QT_TRANSLATE_NOOP("QObject", "Mag. Z"), true, "MagZ", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_GPS_LONG, QT_TRANSLATE_NOOP("QObject", "Position Longitude"), true, "gpsLong", "-", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_GPS_LAT, QT_TRANSLATE_NOOP("QObject", "Position Latitude"), true, "gpsLat", "-", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_GPS_SPEED, QT_TRANSLATE_NOOP("QObject", "Position Speed"), true, "gpsSpeed", "-", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_GPS_ALTITUDE, QT_TRANSLATE_NOOP("QObject", "Position Altitude"), true, "gpsAlt", "-", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::MOBILE_HR, "Heart Rate", false, "HeartRate", "bpm", Scalar, false, 1.0, 0, 0.0, 300.0, kNoLimit, false, kNoComponents},

    {Track::DSP_CHANNEL0, QT_TRANSLATE_NOOP("QObject", "UserAlgo0"), true, "UsrAlgoChnl0", "?", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_CHANNEL1, QT_TRANSLATE_NOOP("QObject", "UserAlgo1"), true, "UsrAlgoChnl1", "?", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_CHANNEL2, QT_TRANSLATE_NOOP("QObject", "UserAlgo2"), true, "UsrAlgoChnl2", "?", Scalar, true, kUserAlgo2Scale, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_SQUAT_JUMP_TIME, QT_TRANSLATE_NOOP("QObject", "Jump Height"), true, "JumpHeight", "cm", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, true, kNoComponents},
    {Track::DSP_SQUAT_JUMP_STATE, QT_TRANSLATE_NOOP("QObject", "Jump State"), true, "JumpState", "State", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, true, kNoComponents},
    {Track::DSP_GROUND_CONTACT_TIME, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time"), true, "GCT", "ms", Scalar, true, 1.0, 0, 10.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GROUND_CONTACT_STATE, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time State"), true, "GCTState", "State", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, true, kNoComponents},
    {Track::DSP_GROUND_CONTACT_TIME_TIME, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Time"), true, "GCTTime", "s", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_STRIDE_LENGTH, QT_TRANSLATE_NOOP("QObject", "Stride Length Device"), true, "SL_Dev", "m", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_STRIDE_LENGTH_LEFT, QT_TRANSLATE_NOOP("QObject", "Stride Length Left"), true, "SL_L", "m", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_STRIDE_LENGTH_RIGHT, QT_TRANSLATE_NOOP("QObject", "Stride Length Right"), true, "SL_R", "m", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_STRIDE_LENGTH_UNITED, QT_TRANSLATE_NOOP("QObject", "Stride Length"), true, "SL", "m", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_SPLIT_BASED_AVERAGES, QT_TRANSLATE_NOOP("QObject", "Split Based Values"), true, "", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kSplitBasedAverages)},
    {Track::DSP_GROUND_CONTACT_TOE_OFF, QT_TRANSLATE_NOOP("QObject", "Toe Off"), true, "ToeOff", "-", Scalar, true, 1.0, 0, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GROUND_CONTACT_IMPACT, QT_TRANSLATE_NOOP("QObject", "Impact"), true, "Impact", "-", Scalar, true, 1.0, 0, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GROUND_CONTACT_TIME_LEFT, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Left"), true, "GCT Left", "ms", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GROUND_CONTACT_TIME_RIGHT, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Right"), true, "GCT Right", "ms", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GROUND_CONTACT_TIME_V2, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time V2"), true, "GCT", "ms", Scalar, true, 1.0, 0, 10.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GROUND_CONTACT_STATE_V2, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time State V2"), true, "GCTState", "State", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, true, kNoComponents},
    {Track::DSP_GROUND_CONTACT_TIME_TIME_V2, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Time V2"), true, "GCTTime", "s", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_CADENCE, "Cadence", false, "Cadence", "rpm", Scalar, true, 1.0, -1, 0.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DSP_TORQUE, "Torque", false, "Torque", "Nm", Scalar, true, 1.0, -1, 0.0, 700.0, kNoLimit, false, kNoComponents},
    {Track::DSP_SPEED, "Speed", false, "Speed", "km/h", Scalar, true, 1.0, -1, 0.0, 100.0, kNoLimit, false, kNoComponents},
    {Track::DSP_POWER, "Power", false, "Power", "watt", Scalar, true, 1.0, -1, 0.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_POWER_AVG_PER_ROT, "Average Power per rotation", false, "AvgPowerPerRotation", "watt", Scalar, true, 1.0, -1, 0.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MAG_X_COMP, QT_TRANSLATE_NOOP("QObject", "Mag. X comp."), true, "MagX", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_Y_COMP, QT_TRANSLATE_NOOP("QObject", "Mag. Y comp."), true, "MagY", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_Z_COMP, QT_TRANSLATE_NOOP("QObject", "Mag. Z comp."), true, "MagZ", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_X_IDEAL, QT_TRANSLATE_NOOP("QObject", "Mag. X ideal"), true, "MagXideal", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_Y_IDEAL, QT_TRANSLATE_NOOP("QObject", "Mag. Y ideal"), true, "MagYideal", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_Z_IDEAL, QT_TRANSLATE_NOOP("QObject", "Mag. Z ideal"), true, "MagZideal", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::ACC_X_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Acc. X earth ref."), true, "AccXEarthRef", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::ACC_Y_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Acc. Y earth ref."), true, "AccYEarthRef", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::ACC_Z_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Acc. Z earth ref."), true, "AccZEarthRef", "g", Scalar, true, 1.0, -1, -16.0, 16.0, kNoLimit, false, kNoComponents},
    {Track::GYR_X_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Gyr. X earth ref."), true, "GyrXearthRef", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::GYR_Y_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Gyr. Y earth ref."), true, "GyrYearthRef", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::GYR_Z_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Gyr. Z earth ref."), true, "GyrZearthRef", "deg/s", Scalar, true, 1.0, -1, -2000.0, 2000.0, kNoLimit, false, kNoComponents},
    {Track::MAG_X_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Mag. X earth ref."), true, "MagXearthRef", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_Y_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Mag. Y earth ref."), true, "MagYearthRef", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_Z_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Mag. Z earth ref."), true, "MagZearthRef", "uT", Scalar, true, 0.15, -1, -4800.0, 4800.0, kNoLimit, false, kNoComponents},
    {Track::MAG_EARTH_ANGLE, QT_TRANSLATE_NOOP("QObject", "Mag. field angle"), true, "MagAngle", "-", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::FOOTBALL_BALL_CONTACT_INDEX, "BallContact Index", false, "BallContactIndex", "-", Scalar, true, 1.0, -1, 0.0, 50.0, 0, false, kNoComponents},
    {Track::RUNNING_SPEED_ESTIMATION, QT_TRANSLATE_NOOP("QObject", "Speed Estination"), true, "SpeedEstimation", "m/s", Scalar, true, 1.0, 4, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::RUNNING_SPEED_ESTIMATION_RAW, QT_TRANSLATE_NOOP("QObject", "Speed Estination raw"), true, "SpeedEstimation Raw", "m/s", Scalar, true, 1.0, 4, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::FOOTBALL_BALL_CONTACT_UNIFY, "BallContact All Players", false, "BallContactAllPlayers", "-", Scalar, true, 1.0, -1, 0.0, 50.0, 0, false, kNoComponents},
    {Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, "BallContact Player Code", false, "BallContactPlayerCode", "-", Scalar, true, 1.0, -1, 0.0, 50.0, 0, false, kNoComponents},
    {Track::DSP_GONIO_FOOT, "Goniometry Foot", false, "GoniometryFoot", "degrees", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GONIO_KNEE, "Goniometry Knee", false, "GoniometryKnee", "degrees", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GONIO_X, "Goniometry X", false, "GoniometryX", "degrees", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GONIO_VEC, "GonioMetryVector", false, "GonioVec", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kGonioVector)},
    {Track::DSP_GONIO_Y, "Goniometry Y", false, "GoniometryY", "degrees", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GONIO_PITCH, "gonio pitch", false, "GoniometryPitch", "degrees", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GONIO_YAW, "gonio yaw", false, "GoniometryYaw", "degrees", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::DSP_GONIO_ROLL, "gonio roll", false, "GoniometryRoll", "degrees", Scalar, true, 1.0, -1, -360.0, 360.0, kNoLimit, false, kNoComponents},
    {Track::DSP_TEST, "Test Track", false, "TestTrack", "-", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_X, "Counts Hip X", false, "CountsHipX", "cp2s", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_Y, "Counts Hip Y", false, "CountsHipY", "cp2s", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_Z, "Counts Hip Z", false, "CountsHipZ", "cp2s", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_STEPS, "Steps per 2s", false, "StepsPer2s", "steps/2s", Scalar, true, 1.0, 0, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_HEARTRATE_AVG_2s, "Heart Rate", false, "HeartRate2sAvg", "bpm", Scalar, false, 1.0, 1, 0.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_HEARTRATE_RESTING_HR, "Resting Heart Rate", false, "RestingHeartRate", "bpm", Scalar, false, 1.0, 1, 0.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_HEARTRATE_RELATIVE_HR, "Relative Heart Rate", false, "RelativeHeartRate", "bpm", Scalar, false, 1.0, 1, 0.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_SPEED, "Speed", false, "Speed", "m/s", Scalar, false, 1.0, -1, 0.0, 20.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_DISTANCE_PER_STEP, "Distance per Step", false, "DistancePerStep", "m", Scalar, false, 1.0, -1, 0.0, 3.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_PAEE_RODEZ, "PAEE_Rodez", false, "PAEE_Rodez", "kJ/min", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_CLASS_2s, "Class 2s", false, "Class2s", "-", Scalar, false, 1.0, 0, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_DISTANCE_ACCUMULATED, "Distance Accumulated", false, "DistanceAccumulated", "m", Scalar, false, 1.0, -1, 0.0, 3.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_DAILY_STAT, "", false, "DailyStat", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kMerlaDailyStat)},
    {Track::DSP_MERLA_HR_HISTOGRAMM, "HeartRate Histogramm", false, "HeartRate Histogramm", "-", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_VEC_MAG, "Counts Vector Magnitude", false, "CountsVectorMagnitude", "cp2s", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_BACKPACK, "Counts Backpack Vector Sum", false, "CountsBackPack", "cp2s", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_CLASS_60s, "Class 60s", false, "Class60s", "-", Scalar, false, 1.0, 0, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_PAEE_AC_DEP, "PAEE Activity Dependent", false, "PaeeAcDep.", "kJ/min", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_60S_STAT, "", false, "60sStat", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kMerla60sStat)},
    {Track::DSP_MERLA_DISTANCE_PER_2S, "Distance", false, "DistancePer2s", "m", Scalar, false, 1.0, -1, 0.0, 3.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_TOTAL_EE, "Total Energy Expenditure", false, "TotalEnergyExpenditure", "kJ/min", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_DAY_CHANGE, "DayChange", false, "DayChange", "day number", Scalar, true, 1.0, 0, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_ACTIVITY_CLASS, "Activity Class", false, "ActivityClass", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kMerlaActivityClass)},
    {Track::DSP_MERLA_PAEE_PER_ACTIVITY, "PAEE per Activity", false, "PAEEperActivity", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kMerlaPaeePerActivity)},
    {Track::DSP_MERLA_STEPS_AVG, "Step Frequency", false, "StepsPer2sAvg", "steps/2s", Scalar, true, 1.0, 1, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_HR_ZONES, "HeartRate Zones", false, "HeartRate Zones", "-", Scalar, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_X_TARGET, "Counts Hip X Target", false, "CountsHipXTarget", "cp2s", Scalar, false, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_Y_TARGET, "Counts Hip Y Target", false, "CountsHipYTarget", "cp2s", Scalar, false, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_Z_TARGET, "Counts Hip Z Target", false, "CountsHipZTarget", "cp2s", Scalar, false, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_STEPS_TARGET, "Steps per 2s Target", false, "StepsPer2sTarget", "steps/2s", Scalar, true, 1.0, 0, 0.0, 10.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_COUNTS_RELEVANT, "Counts Hip", false, "CountsHipRelevant", "cp2s", Scalar, false, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_HR_VARIABILITY, "HR Variability", false, "HR Variability", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kMerlaHrVariability)},
    {Track::DSP_QUAT_MADGWICK, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis Madgwick"), true, "Quat9Mgw", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kQuaternion)},
    {Track::DSP_QUAT_MAHONY, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis Mahony"), true, "Quat9Mhy", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kQuaternion)},
    {Track::DSP_VEC_MAG_ACC, "Acceleration Vector Magnitude", false, "AccVecMag", "-", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_VEC_MAG_MAGNETOMETER, "Magnetometer raw Vector Magnitude", false, "AccVecMagRaw", "-", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_VEC_MAG_COMP_MAGNETOMETER, "Magnetometer compensated Vector Magnitude", false, "AccVecMagComp", "-", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_ABOVE_SEA_LEVEL, QT_TRANSLATE_NOOP("QObject", "Altitude"), true, "altitude", "m asl", Scalar, true, 0.01, -1, 0.0, 4000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_DAILY_HOURS, "MeasurementHours", false, "MeasurementHours", "h", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_DISTANCE_PER_HOUR, "DistanceHours", false, "DistanceHours", "m/h", Scalar, true, 1.0, -1, 0.0, 1000.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_HEARTRATE_INTERPOLATION, "HR Interpolation", false, "HR Interpolation", "bpm", Scalar, false, 1.0, 0, 0.0, 300.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_MEASUREMENT_STATS, "Kit Statistics", false, "KitStats", "-", Vector, true, 1.0, -1, -17.0, 17.0, kNoLimit, false, listOf(kMerlaMeasurementStats)},
    {Track::DSP_MERLA_HEIGHTDIFF, QT_TRANSLATE_NOOP("QObject", "Vertical Height Diff"), true, "verticalHeightDiff", "m", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_WALKED_INCLINATION, QT_TRANSLATE_NOOP("QObject", "Walked Inclination"), true, "WalkedInclination", "m", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
    {Track::DSP_MERLA_WALKED_DECLINATION, QT_TRANSLATE_NOOP("QObject", "Walked Declination"), true, "WalkedDeclination", "m", Scalar, true, 1.0, 0, -17.0, 17.0, kNoLimit, false, kNoComponents},
};
// clang-format on

constexpr bool entriesAscending()
{
    // Starts at 1 because each step looks back at the row before it. With 212 rows this makes 211
    // comparisons, carried out by the compiler when the assertion below asks for the result, so
    // the check costs nothing at run time.
    for (std::size_t i = 1; i < std::size(kEntries); ++i) {
        // The comparison is "greater or equal", so equal neighbours fail as well as descending
        // ones. In a sorted table duplicates can only be neighbours, so this one test also proves
        // that every id is unique. Ids 7, 9, 9 would fail at the third row, just as 7, 9, 8 would.
        if (kEntries[i - 1].id >= kEntries[i].id)
            return false;
    }
    // Reached only when every neighbouring pair is strictly ascending, which means the whole table
    // is.
    return true;
}
// Guards against rows being lost or added unnoticed while the long table is edited. Adding a track
// means raising this number by one; the number has no influence on the lookup itself, which takes
// the size from the array.
static_assert(std::size(kEntries) == 212, "every id with an entry of its own");
// A binary search in an unsorted table would miss some ids without any error, and their tracks
// would quietly come back with the constructor's defaults. Here a misplaced row stops the build
// instead. Place a new row by the numeric value of its id, which need not follow the order of the
// names.
static_assert(entriesAscending(), "the lookup searches the entries by id");

// Finds the row of an id by binary search and returns a pointer into the constant table, or
// nullptr if the id has no row. The pointer stays valid for the whole run and must not be deleted.
// With 212 rows a search takes about eight comparisons. It relies on the strictly ascending order
// asserted above.
const EntryLayout* findEntry(quint32 id)
{
    // Points one past the last row. It serves both as the end of the search range and as the
    // result of the search when every id in the table is smaller than the wanted one, so it must
    // not be dereferenced.
    const auto end = std::end(kEntries);
    // Returns the first row whose id is not smaller than the wanted one. The comparison receives a
    // row on the left and a bare id on the right, which is the argument order std::lower_bound
    // uses, so no dummy EntryLayout has to be built for the search.
    const auto it = std::lower_bound(std::begin(kEntries), end, id,
                                     [](const EntryLayout& entry, quint32 key) { return entry.id < key; });
    // Being the first row that is not smaller does not mean being the wanted one: with rows 10 and
    // 20, a search for 15 stops at 20. The id must therefore be compared again. The test against
    // end has to come first, because there is no row to read at that position.
    return (it != end && it->id == id) ? it : nullptr;
}

} // namespace

// Builds the complete record for an id: it finds the constant row, converts its texts to QString,
// copies the numbers and creates the components. Nothing is cached, so two calls with the same id
// give separate records with separate VectorIndex objects. Translated texts are fixed at the time
// of the call, so a record made before a language change keeps its old wording.
TrackSettings TrackSettings::TrackSettingsFromId(Track::TrackIDs id)
{
    // The constructor provides the values that remain in place when the catalogue has nothing to
    // say: all of them for an id without a row, and VarName for a row whose variable name is null.
    // It therefore has to run before the lookup.
    TrackSettings settings(id);
    // The cast matches the type of the table's key, so the enum value is compared as an unsigned
    // 32-bit number, like the ids in the rows.
    const EntryLayout* entry = findEntry(quint32(id));
    // An id without a row is not treated as an error. The caller receives the record as the
    // constructor left it and gets no other sign that the catalogue does not know the track.
    if (!entry)
        return settings;

    // The context "QObject" must be the one used in the QT_TRANSLATE_NOOP marks of the table. If
    // no translation is installed for a text, Qt returns the source text, so the English label
    // appears. Labels that are not marked skip the lookup and are the same in every language.
    settings.Label = entry->translated ? QCoreApplication::translate("QObject", entry->label)
                                       : QString::fromUtf8(entry->label);
    // The pointer is tested, not the text behind it, so only a null entry keeps the name set by
    // the constructor. For MPU9250_ACC_XYZ_RAW that name stays, while MPU9250_ACC_X_RAW is given
    // "AccX".
    if (entry->varName)
        settings.VarName = QString::fromUtf8(entry->varName);
    // Assigned without a null test, unlike the variable name, because every row supplies a unit
    // text. It is not translated.
    settings.Unit = QString::fromUtf8(entry->unit);
    // Set from the row alone and not derived from the component list that is added further down,
    // so the two agree only because the table pairs them.
    settings.Type = entry->type;
    // Applies to the track. The components receive their own sign in the loop below and are not
    // affected by this value.
    settings.Signed = entry->isSigned;
    // Only stored here; no sample is scaled in this function. For the magnetic tracks it is 0.15,
    // and the components of their vectors repeat the same factor.
    settings.ScaleFactor = entry->scaleFactor;
    // The track's own value; each component brings a separate precision from its layout row.
    settings.precisionScalar = entry->precision;
    // Copied as it is, without applying the scale factor, since the limits in the table are
    // already in the scaled unit. For the ECG tracks they are -2400 and 2400, not the raw counts.
    settings.minY = entry->minY;
    // Not checked against minY here; the table itself has to keep the lower limit below the upper
    // one.
    settings.maxY = entry->maxY;
    // Passed on unchanged, including kNoLimit, so code that adds to this value has to reckon with
    // an overflow: the largest quint32 plus 1 wraps to 0.
    settings.sampleLookupTolerance = entry->tolerance;
    // False for all but four tracks, so a new track stays without it unless its row sets it.
    settings.doEmitUpdates = entry->updates;

    // A reference is enough, since the row belongs to the constant table and outlives this call.
    const ComponentList& list = entry->components;
    // Makes room once for all components, so that the appends below need not reallocate. For a
    // track without components the count is 0 and nothing is needed.
    settings.VectorIndices.reserve(list.count);
    // Goes through the layout in row order, which makes a row's index the component's position in
    // VectorIndices. In kMerlaDailyStat, for example, class 2 occupies the positions 4, 13 and 22:
    // two rows come first, followed by three blocks of nine classes. With kNoComponents the count
    // is 0, the body does not run and the null pointer is not read.
    for (int i = 0; i < list.count; ++i) {
        // Refers to the constant row without copying it. Everything the VectorIndex needs is taken
        // from here, and nothing from the track's own entry.
        const ComponentLayout& component = list.first[i];
        // Starts with the fixed part of the label. It cannot be const, because the class name may
        // still be appended to it.
        QString label = QString::fromUtf8(component.label);
        // Components without a class keep their label as it is. For the others the name is added
        // in the current language while the prefix stays as written, so a translated program shows
        // the fixed prefix followed by a translated name. An index outside the nine classes would
        // add nothing and leave only the prefix.
        if (component.activityClass != kNoClass)
            label += activityClassName(component.activityClass);
        // A new object is created for each component on every call, so records made by separate
        // lookups do not share them, and changing a component of one leaves the other as it was.
        // The argument order follows ComponentLayout, with the finished label in place of the
        // prefix and the class number.
        settings.VectorIndices.append(new VectorIndex(label, component.byteWidth, component.isSigned,
                                                      component.scaleFactor, QString::fromUtf8(component.unit),
                                                      component.precision));
    }
    // Taken from the finished list, so it has to come after the loop. The longest list,
    // kMerlaDailyStat, has 34 components and gives 34. The value matches the real count only up to
    // 255, since 256 components would give 0; a list in this table must stay below that size for
    // VectorLength to be usable as a loop bound.
    settings.VectorLength = quint8(settings.VectorIndices.size() % 256);
    // Returned by value, so the caller has a record of its own, independent of the table. Its
    // strings are QString copies made from the table's literals and its numbers are plain copies,
    // so editing the record does not alter the catalogue or later lookups.
    return settings;
}
