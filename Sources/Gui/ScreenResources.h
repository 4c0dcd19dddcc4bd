#pragma once

// The screens' script helpers and small components live in a resource file
// of the core library; a static library's resources must be pulled in once
// by whoever loads screens.
void initScriptHelperResources();

// The plotter's bottom bar, catalogue, plot frame and line plots.
void initPlotterScreenResources();

// The plotter controller page ("qrc:/qml/PlotterController.qml").
void initPlotterControllerResources();
