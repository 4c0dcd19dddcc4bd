/*
 * Gives QML two sets of named numbers, plot identifiers and plot kinds, without any plotting code
 * behind them. Q_ENUM puts both enumerations into the meta-object of one stateless QObject class,
 * and registerPlotterEnumsStandIn() exposes that class under two import names. Call it before an
 * engine loads a screen that imports them.
 */
#pragma once

#include <QObject>
#include <QtQml>

// The plot identifiers and kinds the plotter screens import as "PlottersEnum"
// and "PlotterTypes", with the plotting back end's numbers, until the back
// end's own registration is in this tree.
class PlotterEnumsStandIn : public QObject
{
    Q_OBJECT
public:
    // The values run from 0 to 29 without a gap. KmaxAvailablePlotters is 9, inside that range, so
    // it does not bound the identifiers.
    enum AvailablePlotters {
        KDummyPlot = 0,
        KxyzAccLineSeries = 1,
        KxyzGyrLineSeries = 2,
        KxyzMagLineSeries = 3,
        KorientationQueltot6axis = 4,
        KorientationQueltot9axis = 5,
        KxyzMagScatter3D = 6,
        KaccXYZrotationEarthReference = 7,
        KmagXYZrotationEarthReference = 8,
        KmaxAvailablePlotters = 9,
        KBallDetection = 10,
        KVideoPlotter = 11,
        KAirPressureSeries = 12,
        KOrientationProjection = 13,
        KlegPlot6axis = 14,
        KBallContact3D = 15,
        KTemperature = 16,
        KSpeedEstimation = 17,
        KBallDetectionUnified = 18,
        KxyzAccLineSeriesEarthRef = 19,
        KTagPieChart = 20,
        KGctBarPlot = 21,
        KGonioMetry = 22,
        KOrientationDSPMadgwick = 23,
        KGonioLineSeries = 24,
        KAbsoluteAngleLineSeries = 25,
        KorientationQueltot_MPU_MAD = 26,
        KorientationQueltot_MPU_MAH = 27,
        KStrideLength = 28,
        KOrientationDSPMahony = 29
    };
    Q_ENUM(AvailablePlotters)
    enum PlotterTypes {
        KLineSeriesType = 1,
        KVideoPlotterType = 2,
        KScatter3DType = 3,
        K3DScene = 4,
        KPieChart = 5,
        KBarSet = 6,
        KAreaSeries = 7
    };
    Q_ENUM(PlotterTypes)
};

// Both names refer to the same class, so each reaches both enumerations. QML can read the values
// but gets the given text as an error when it tries to create an object.
inline void registerPlotterEnumsStandIn()
{
    qmlRegisterUncreatableType<PlotterEnumsStandIn>("PlottersEnum", 1, 0, "AvailablePlotters",
                                                    QStringLiteral("enumerations only"));
    qmlRegisterUncreatableType<PlotterEnumsStandIn>("PlotterTypes", 1, 0, "PlotterTypes",
                                                    QStringLiteral("enumerations only"));
}
