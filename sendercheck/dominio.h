#pragma once

#include <QString>

// The domain of an address, in small letters: what follows the last "@"; empty when there is none.
QString DominioDi(const QString& indirizzo);

// The organisational domain (RFC 7489): the name registered under a public suffix, from the public suffix list
// (libpsl): "esempio.it" for "posta.esempio.it", "esempio.co.uk" for "a.esempio.co.uk". A name that is itself a
// public suffix, or is not under one, stands for itself.
QString DominioOrganizzativo(const QString& dominio);

// DMARC alignment of two domains: the same name when strict, the same organisational domain when relaxed.
bool Allineati(const QString& a, const QString& b, bool stretto);
