#include "util/disposizione.h"

#include <cmath>

namespace {
constexpr double Margine = 50;
}

Riquadro AdattaAllaFinestra(Riquadro r, double larghezzaInterna, double altezzaInterna)
{
    r.left = Margine;
    if (const double w = larghezzaInterna - 2 * r.left; w >= 0)
        r.width = w;
    if (const double h = altezzaInterna - r.top - Margine; h >= 0)
        r.height = h;
    return r;
}

Disposizione RidimensionaControlli(Disposizione d, double larghezzaInterna, double altezzaInterna)
{
    d.lista = AdattaAllaFinestra(d.lista, larghezzaInterna, altezzaInterna);
    for (double& colonna : d.colonne)
        colonna = d.lista.width / double(d.colonne.size());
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

std::array<int, 4> ColonneInPixel(const std::array<double, 4>& colonne, double dpi)
{
    // Rounding each edge rather than each width keeps the sum equal to the rounded total.
    std::array<int, 4> pixel{};
    double bordo = 0;
    int precedente = 0;
    for (size_t i = 0; i < colonne.size(); ++i) {
        bordo += colonne[i];
        const int destra = TwipsInPixel(bordo, dpi);
        pixel[i] = destra - precedente;
        precedente = destra;
    }
    return pixel;
}
