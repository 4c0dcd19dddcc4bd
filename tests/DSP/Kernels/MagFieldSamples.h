#pragma once
// Magnetometer field samples for the kernel tests: points on spheres and
// ellipsoids, slow spirals, noise with a fixed seed. Records of them are
// built and read with KernelRecords.h.

#include "KernelRecords.h"

#include <QVector>
#include <cmath>
#include <cstdint>
#include <random>

namespace kerneltest {

struct Samples
{
    QVector<double> x;
    QVector<double> y;
    QVector<double> z;
    int size() const { return x.size(); }
    void append(double a, double b, double c)
    {
        x.append(a);
        y.append(b);
        z.append(c);
    }
};

// Evenly spread unit directions (golden-angle spiral).
inline void unitDirection(int i, int count, double u[3])
{
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    const double h = 1.0 - 2.0 * (i + 0.5) / count;
    const double r = std::sqrt(1.0 - h * h);
    u[0] = r * std::cos(golden * i);
    u[1] = r * std::sin(golden * i);
    u[2] = h;
}

// Points on the ellipsoid with semi-axes a along the columns of the rotation
// R (column-major 3 x 3), around the centre.
inline Samples ellipsoid(int count, const double centre[3], const double semiAxes[3], const double R[9])
{
    Samples s;
    for (int i = 0; i < count; ++i) {
        double u[3];
        unitDirection(i, count, u);
        double p[3] = {centre[0], centre[1], centre[2]};
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 3; ++j)
                p[j] += R[j + 3 * k] * semiAxes[k] * u[k];
        }
        s.append(p[0], p[1], p[2]);
    }
    return s;
}

inline Samples sphere(int count, const double centre[3], double radius)
{
    const double axes[3] = {radius, radius, radius};
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return ellipsoid(count, centre, axes, identity);
}

// Rotation about z by a, then about x by b (column-major).
inline void rotation(double a, double b, double R[9])
{
    const double Rz[9] = {std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1};
    const double Rx[9] = {1, 0, 0, 0, std::cos(b), std::sin(b), 0, -std::sin(b), std::cos(b)};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += Rx[i + 3 * k] * Rz[k + 3 * j];
            R[i + 3 * j] = sum;
        }
    }
}

// A slow spiral over the sphere, from the +x pole to the -x pole, so the
// field magnitude changes gradually when the centre lies on the x axis.
inline Samples spiral(int count, const double centre[3], double radius, double turns, double noise, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> n01(0.0, 1.0);
    Samples s;
    for (int i = 0; i < count; ++i) {
        const double t = (i + 0.5) / count;
        const double theta = M_PI * t;
        const double phi = 2.0 * M_PI * turns * t;
        const double u[3] = {std::cos(theta), std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi)};
        double p[3];
        for (int j = 0; j < 3; ++j)
            p[j] = centre[j] + radius * u[j] + (noise > 0.0 ? noise * n01(gen) : 0.0);
        s.append(p[0], p[1], p[2]);
    }
    return s;
}

// Turns every sample about the origin so that the x axis points along dir:
// magnitudes stay, a sphere around (|c|, 0, 0) lands around c.
inline void turnXAxisTo(Samples& s, const double dir[3])
{
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    const double b1[3] = {dir[0] / len, dir[1] / len, dir[2] / len};
    // Any unit vector orthogonal to b1, then the third by the cross product.
    double b2[3] = {-b1[1], b1[0], 0.0};
    if (std::fabs(b1[2]) > 0.9) {
        b2[0] = 0.0;
        b2[1] = -b1[2];
        b2[2] = b1[1];
    }
    const double l2 = std::sqrt(b2[0] * b2[0] + b2[1] * b2[1] + b2[2] * b2[2]);
    for (double& v : b2)
        v /= l2;
    const double b3[3] = {b1[1] * b2[2] - b1[2] * b2[1], b1[2] * b2[0] - b1[0] * b2[2], b1[0] * b2[1] - b1[1] * b2[0]};
    for (int i = 0; i < s.size(); ++i) {
        const double p[3] = {s.x[i], s.y[i], s.z[i]};
        s.x[i] = b1[0] * p[0] + b2[0] * p[1] + b3[0] * p[2];
        s.y[i] = b1[1] * p[0] + b2[1] * p[1] + b3[1] * p[2];
        s.z[i] = b1[2] * p[0] + b2[2] * p[1] + b3[2] * p[2];
    }
}

} // namespace kerneltest
