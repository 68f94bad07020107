#pragma once

#include <QRect>

#include <vector>

// Window layout arithmetic, in twips (1/1440 inch) like the windows' design units.

// A control that fills a window below its top edge, 50 twips from the window's other edges.
struct Riquadro
{
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// Places the control for an inner size of the window; its top stays. Every step is independent: one
// that would give a negative size (a minimized window has an inner size of 0) is skipped and the
// control keeps that value.
Riquadro AdattaAllaFinestra(Riquadro attuale, double larghezzaInterna, double altezzaInterna);

// The main window: the subscriber list and the total label.
struct Disposizione
{
    Riquadro lista{120, 480, 7095, 2415};
    double lblLeft = 4680;
    double lblWidth = 2535;
};

// Lays the main window's controls out for an inner size: the list as above, the label's right edge 100
// twips inside the window.
Disposizione RidimensionaControlli(Disposizione attuale, double larghezzaInterna, double altezzaInterna);

// Twips to pixels: 15 twips a pixel at 96 dpi, scaled by the screen's logical dpi.
int TwipsInPixel(double twips, double dpi);
double PixelInTwips(int pixel, double dpi);
QRect RiquadroInPixel(const Riquadro& r, double dpi);
// The list's columns share its visible width (inside its frame and beside its vertical scroll bar)
// equally: widths in pixels that add up exactly to it, so that no horizontal scroll bar is needed.
std::vector<int> ColonneUguali(int larghezzaVisibile, int colonne);
