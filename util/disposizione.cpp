/*
 * Computes positions and sizes without touching any widget. Layouts are passed by value and
 * returned changed, and twips become whole pixels in a separate, later step.
 */
#include "util/disposizione.h"

#include <cmath>

namespace {
constexpr double Margine = 50;
}

Riquadro AdattaAllaFinestra(Riquadro r, double larghezzaInterna, double altezzaInterna)
{
    r.left = Margine;
    // Uses the left edge just set, so the order matters. A result of exactly 0 is applied.
    if (const double w = larghezzaInterna - 2 * r.left; w >= 0)
        r.width = w;
    if (const double h = altezzaInterna - r.top - Margine; h >= 0)
        r.height = h;
    return r;
}

Disposizione RidimensionaControlli(Disposizione d, double larghezzaInterna, double altezzaInterna)
{
    d.lista = AdattaAllaFinestra(d.lista, larghezzaInterna, altezzaInterna);
    // Must follow the list's placement: its left is now 50, giving the 100 twips; the design's 120
    // would give 240.
    d.lblLeft = larghezzaInterna - d.lblWidth - 2 * d.lista.left;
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

QRect RiquadroInPixel(const Riquadro& r, double dpi)
{
    return QRect(TwipsInPixel(r.left, dpi), TwipsInPixel(r.top, dpi), TwipsInPixel(r.width, dpi),
                 TwipsInPixel(r.height, dpi));
}

std::vector<int> ColonneUguali(int larghezzaVisibile, int colonne)
{
    // Rounding each edge rather than each width keeps the sum equal to the whole width.
    std::vector<int> pixel(static_cast<size_t>(colonne));
    const int n = colonne;
    int precedente = 0;
    for (int i = 0; i < n; ++i) {
        // For 661 pixels and 4 columns the edges are 165, 331, 496 and 661, so the widths are 165,
        // 166, 165 and 165. Multiplying as double avoids integer overflow.
        const int destra = int(std::lround(double(larghezzaVisibile) * (i + 1) / n));
        pixel[size_t(i)] = destra - precedente;
        precedente = destra;
    }
    return pixel;
}
