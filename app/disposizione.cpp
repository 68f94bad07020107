/*
 * Computes the main window's layout as plain arithmetic without keeping state: a layout goes in,
 * an adjusted copy comes out, and the unit helpers turn its twips into pixels at a given dpi.
 */
#include "app/disposizione.h"

#include <cmath>

namespace {
constexpr double Margine = 50;
}

Disposizione RidimensionaControlli(Disposizione d, double larghezzaInterna, double altezzaInterna)
{
    d.listaLeft = Margine;
    // An inner width of 6000 gives 5900; a width of 0 gives -100, so the old width stays.
    if (const double w = larghezzaInterna - 2 * d.listaLeft; w >= 0)
        d.listaWidth = w;
    if (const double h = altezzaInterna - d.listaTop - Margine; h >= 0)
        d.listaHeight = h;
    for (double& colonna : d.colonne)
        colonna = d.listaWidth / double(d.colonne.size());
    d.lblLeft = larghezzaInterna - d.lblWidth - 2 * d.listaLeft;
    return d;
}

int TwipsInPixel(double twips, double dpi)
{
    return int(std::lround(twips / 15.0 * dpi / 96.0));
}

double PixelInTwips(int pixel, double dpi)
{
    return pixel * 15.0 * 96.0 / dpi;
}

std::array<int, 4> ColonneInPixel(const std::array<double, 4>& colonne, double dpi)
{
    // Rounding each edge rather than each width keeps the sum equal to the rounded total.
    std::array<int, 4> pixel{};
    double bordo = 0;
    int precedente = 0;
    for (size_t i = 0; i < colonne.size(); ++i) {
        bordo += colonne[i];
        // With four columns of 1773.75 twips at 96 dpi the edges fall at 118, 237, 355 and 473
        // pixels, so the widths are 118, 119, 118 and 118.
        const int destra = TwipsInPixel(bordo, dpi);
        pixel[i] = destra - precedente;
        precedente = destra;
    }
    return pixel;
}
