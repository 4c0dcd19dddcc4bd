// How the three magnetometer kernels treat the records they are handed:
// lengths that disagree, empty and wrapper outputs, outputs reused per block.
#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"
#include "MagFieldSamples.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using kerneltest::Samples;

namespace {
// The values index the names array and bound the loop over all kernels in the first data function,
// and rows carry them as int. A new entry must keep them consecutive.
enum Kernel { Calibration, Dynamic, Static };

const double kCentre[3] = {20, -10, 40};
// With the identity as axes, the static kernel's result can be worked out per coordinate: subtract
// the centre, then scale x by 1 and y by 40/50 = 0.8.
const double kRadii[3] = {40, 50, 60};
const double kAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
} // namespace

class MagKernelsRecordContractTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        magnetometerCalibration_initialize();
        compensateMagnetoMeter_initialize();
    }

    // Mended: y or z shorter than x was read past its end.
    void shorterYOrZIsNotReadPastItsEnd_data()
    {
        QTest::addColumn<int>("kernel");
        QTest::addColumn<int>("ySize");
        QTest::addColumn<int>("zSize");
        const char* names[] = {"calibration", "dynamic", "static"};
        // Every kernel gets two rows while x keeps 100 samples: y with 99, the smallest possible
        // shortfall, and z with none at all.
        for (int k = Calibration; k <= Static; ++k) {
            QTest::addRow("%s, y one shorter", names[k]) << k << 99 << 100;
            QTest::addRow("%s, z empty", names[k]) << k << 100 << 0;
        }
    }

    void shorterYOrZIsNotReadPastItsEnd()
    {
        QFETCH(int, kernel);
        QFETCH(int, ySize);
        QFETCH(int, zSize);
        const Samples s = kerneltest::sphere(100, kCentre, 50.0);
        emxArray_real_T* x = kerneltest::vectorOf(s.x);
        emxArray_real_T* y = kerneltest::vectorOf(s.y.mid(0, ySize));
        emxArray_real_T* z = kerneltest::vectorOf(s.z.mid(0, zSize));

        if (kernel == Calibration) {
            // The calibration kernel returns plain arrays instead of records, so it reports the
            // mismatch through its no-result values: NaN in the first three, zeros in the last.
            double c[3], r[3], e[9], v[9];
            magnetometerCalibration(x, y, z, c, r, e, v);
            for (int k = 0; k < 3; ++k)
                QVERIFY(std::isnan(c[k]) && std::isnan(r[k]));
            for (int k = 0; k < 9; ++k) {
                QVERIFY(std::isnan(e[k]));
                QCOMPARE(v[k], 0.0);
            }
            // Inputs untouched.
            QCOMPARE(kerneltest::valuesOf<QVector<double>>(x), s.x);
            QCOMPARE(kerneltest::valuesOf<QVector<double>>(y), s.y.mid(0, ySize));
            QCOMPARE(kerneltest::valuesOf<QVector<double>>(z), s.z.mid(0, zSize));
        } else {
            emxArray_real_T* out[3] = {nullptr, nullptr, nullptr};
            // The dynamic kernel writes vectors of rank 1 and the static one rows of 1 x n. The
            // sample count is the last dimension in both cases, which is why size[rank - 1] is
            // checked below.
            const int rank = kernel == Dynamic ? 1 : 2;
            // The loop variable must be a reference: the init call stores the new record through
            // it. With a copy, the entries of out would stay null.
            for (emxArray_real_T*& o : out)
                emxInitArray_real_T(&o, rank);
            if (kernel == Dynamic)
                dynamicMagCompensation(x, y, z, out[0], out[1], out[2]);
            else
                compensateMagnetoMeter(x, y, z, kCentre, kRadii, kAxes, out[0], out[1], out[2]);
            for (emxArray_real_T* o : out) {
                QCOMPARE(o->numDimensions, rank);
                // An empty result of the static kernel is 1 x 0, not 0 x 0, so the row shape
                // survives even without samples.
                if (kernel == Static)
                    QCOMPARE(o->size[0], 1);
                QCOMPARE(o->size[rank - 1], 0);
                emxDestroyArray_real_T(o);
            }
        }
        for (emxArray_real_T* a : {x, y, z})
            emxDestroyArray_real_T(a);
    }

    // Longer y and z are fine: only the first n samples are read.
    void longerYAndZAreCutToX()
    {
        const Samples s = kerneltest::sphere(100, kCentre, 50.0);
        // x alone sets the sample count: 60 here, against 100 in y and z.
        emxArray_real_T* x = kerneltest::vectorOf(s.x.mid(0, 60));
        emxArray_real_T* y = kerneltest::vectorOf(s.y);
        emxArray_real_T* z = kerneltest::vectorOf(s.z);
        emxArray_real_T* out[3] = {nullptr, nullptr, nullptr};
        for (emxArray_real_T*& o : out)
            emxInitArray_real_T(&o, 2);
        compensateMagnetoMeter(x, y, z, kCentre, kRadii, kAxes, out[0], out[1], out[2]);
        QCOMPARE(out[0]->size[1], 60);
        // Index 59 is the last sample written. Its value is the y sample plus 10, scaled by 0.8,
        // so the check also shows that y was read at the matching position.
        QCOMPARE(out[1]->data[59], (s.y[59] - kCentre[1]) * 0.8);
        for (emxArray_real_T* a : {x, y, z, out[0], out[1], out[2]})
            emxDestroyArray_real_T(a);
    }

    void emptyRankOneRecordsAreAccepted_data()
    {
        QTest::addColumn<int>("kernel");
        QTest::newRow("calibration inputs") << int(Calibration);
        QTest::newRow("dynamic outputs") << int(Dynamic);
        QTest::newRow("static outputs") << int(Static);
    }

    void emptyRankOneRecordsAreAccepted()
    {
        QFETCH(int, kernel);
        // This kernel has no output records, so here the empty records are its inputs. It must
        // treat them as no samples and give the no-result values.
        if (kernel == Calibration) {
            emxArray_real_T* in[3] = {nullptr, nullptr, nullptr};
            for (emxArray_real_T*& a : in)
                emxInitArray_real_T(&a, 1);
            double c[3], r[3], e[9], v[9];
            magnetometerCalibration(in[0], in[1], in[2], c, r, e, v);
            QVERIFY(std::isnan(c[0]) && std::isnan(r[2]) && std::isnan(e[8]));
            QCOMPARE(v[0], 0.0);
            for (emxArray_real_T* a : in)
                emxDestroyArray_real_T(a);
            return;
        }
        const Samples s = kerneltest::sphere(150, kCentre, 50.0);
        emxArray_real_T* x = kerneltest::vectorOf(s.x);
        emxArray_real_T* y = kerneltest::vectorOf(s.y);
        emxArray_real_T* z = kerneltest::vectorOf(s.z);
        emxArray_real_T* out[3] = {nullptr, nullptr, nullptr};
        for (emxArray_real_T*& o : out) {
            // A new rank 1 record has size 0 and no buffer. The kernel therefore has to allocate
            // before it writes its 150 values.
            emxInitArray_real_T(&o, 1);
            QCOMPARE(o->size[0], 0);
            QVERIFY(o->data == nullptr);
        }
        if (kernel == Dynamic) {
            dynamicMagCompensation(x, y, z, out[0], out[1], out[2]);
            QCOMPARE(out[0]->numDimensions, 1);
            QCOMPARE(out[2]->size[0], 150);
        } else {
            // The static kernel writes 1 x n: the record takes that rank.
            compensateMagnetoMeter(x, y, z, kCentre, kRadii, kAxes, out[0], out[1], out[2]);
            QCOMPARE(out[0]->numDimensions, 2);
            QCOMPARE(out[2]->size[0], 1);
            QCOMPARE(out[2]->size[1], 150);
            // The x radius of 40 scales by 1, so the last output is just the sample minus the
            // centre.
            QCOMPARE(out[0]->data[149], s.x[149] - kCentre[0]);
        }
        for (emxArray_real_T* a : {x, y, z, out[0], out[1], out[2]})
            emxDestroyArray_real_T(a);
    }

    void wrapperOutputsGrownByAKernelFreeOnlyTheirOwnBuffer_data()
    {
        QTest::addColumn<int>("kernel");
        QTest::newRow("dynamic") << int(Dynamic);
        QTest::newRow("static") << int(Static);
    }

    void wrapperOutputsGrownByAKernelFreeOnlyTheirOwnBuffer()
    {
        QFETCH(int, kernel);
        const Samples s = kerneltest::sphere(200, kCentre, 50.0);
        emxArray_real_T* x = kerneltest::vectorOf(s.x);
        emxArray_real_T* y = kerneltest::vectorOf(s.y);
        emxArray_real_T* z = kerneltest::vectorOf(s.z);
        // Room for 4 values each on the stack, while the run produces 200. The kernel cannot fit
        // its results here and has to give the records buffers of their own.
        double buffers[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
        // Rank 1 for the dynamic kernel, 1 x 4 for the static one.
        emxArray_real_T* out[3];
        const int32_T four = 4;
        for (int k = 0; k < 3; ++k) {
            // The wrapper record uses the given array as its data instead of allocating. Such
            // memory must never be freed through the record.
            out[k] = kernel == Dynamic ? emxCreateWrapperND_real_T(buffers[k], 1, &four)
                                       : emxCreateWrapper_real_T(buffers[k], 1, 4);
        }
        if (kernel == Dynamic)
            dynamicMagCompensation(x, y, z, out[0], out[1], out[2]);
        else
            compensateMagnetoMeter(x, y, z, kCentre, kRadii, kAxes, out[0], out[1], out[2]);
        for (int k = 0; k < 3; ++k) {
            // Growing must have switched the record to a new buffer and set canFreeData with it.
            // If the flag stayed false, the destroy call below would leak that buffer; freeing the
            // stack array instead would be invalid.
            QVERIFY(out[k]->data != buffers[k]);
            QVERIFY(out[k]->canFreeData);
            QCOMPARE(kernel_detail::elementCount(out[k]->size, out[k]->numDimensions), std::int64_t(200));
            emxDestroyArray_real_T(out[k]);
            // Read after the record is destroyed: the stack arrays must still hold their first and
            // last values, such as 9 and 12 for k = 2.
            QCOMPARE(buffers[k][0], 1.0 + 4 * k);
            QCOMPARE(buffers[k][3], 4.0 + 4 * k);
        }
        for (emxArray_real_T* a : {x, y, z})
            emxDestroyArray_real_T(a);
    }

    // The bridge keeps its output records over all blocks of a track: a
    // shorter block must not leave values of the previous one behind.
    void outputsReusedForAShorterBlockHoldOnlyThatBlock()
    {
        // These records are created once, outside the block loop, so the second call meets the
        // sizes and the 600 values left by the first.
        emxArray_real_T* out[3] = {nullptr, nullptr, nullptr};
        for (emxArray_real_T*& o : out)
            InitArray_real_TdynamicMagCompensation(&o, 1);

        const Samples first = kerneltest::sphere(600, kCentre, 50.0);
        Samples second;
        for (int i = 0; i < 300; ++i)
            second.append(3, 4, 0); // fits nothing: all zeros
        // Both list entries need the same type for the loop to compile. first is const and second
        // is not, hence the cast.
        for (const Samples* block : {&first, static_cast<const Samples*>(&second)}) {
            emxArray_real_T* x = kerneltest::vectorOf(block->x);
            emxArray_real_T* y = kerneltest::vectorOf(block->y);
            emxArray_real_T* z = kerneltest::vectorOf(block->z);
            dynamicMagCompensation(x, y, z, out[0], out[1], out[2]);
            for (emxArray_real_T* a : {x, y, z})
                DestroyArray_real_TdynamicMagCompensation(a);
        }
        for (emxArray_real_T* o : out) {
            QCOMPARE(o->size[0], 300);
            // The second block reduces size[0] to 300, but the buffer for 600 values stays
            // allocated. The old values may remain beyond the new end, so the zeros are checked
            // through the current size only.
            QVERIFY(o->allocatedSize >= 600);
            QCOMPARE(kerneltest::valuesOf<QVector<double>>(o), QVector<double>(300, 0.0));
            DestroyArray_real_TdynamicMagCompensation(o);
        }
    }
};

QUELTO_TEST_CLASS(MagKernelsRecordContractTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MagKernelsRecordContract.moc"
