#pragma once

#include <array>

// The main window's layout arithmetic, in twips (1/1440 inch) like the window's design units.
struct Disposizione
{
    double listaLeft = 120;
    double listaTop = 480;
    double listaWidth = 7095;
    double listaHeight = 2415;
    std::array<double, 4> colonne{};
    double lblLeft = 4680;
    double lblWidth = 2535;
};

// Lays the controls out for an inner size of the window. Every step is independent: one that would
// give a negative size (a minimized window has an inner size of 0) is skipped and the control keeps
// its previous value.
Disposizione RidimensionaControlli(Disposizione attuale, double larghezzaInterna, double altezzaInterna);

// Twips to pixels: 15 twips a pixel at 96 dpi, scaled by the screen's logical dpi.
int TwipsInPixel(double twips, double dpi);
double PixelInTwips(int pixel, double dpi);
// Column widths in pixels that add up exactly to the list's width in pixels.
std::array<int, 4> ColonneInPixel(const std::array<double, 4>& colonne, double dpi);
