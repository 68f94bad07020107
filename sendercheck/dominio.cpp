/*
 * Works out the domain part of an address, the registered name above it, and whether two domains
 * align. Allineati() builds on DominioOrganizzativo(), which reads one public suffix list shared
 * by the whole process.
 */
#include "sendercheck/dominio.h"

#include <QUrl>

#include <libpsl.h>

#include <memory>

namespace {

struct LiberaPsl
{
    void operator()(psl_ctx_t* c) const { psl_free(c); }
};

// The newest list of the system's (package publicsuffix) and the one built into the library.
const psl_ctx_t* elenco()
{
    // Loaded at the first call and kept until the program ends; the built-in list is used when
    // loading gives none.
    static const std::unique_ptr<psl_ctx_t, LiberaPsl> ultimo(psl_latest(nullptr));
    return ultimo ? ultimo.get() : psl_builtin();
}

} // namespace

QString DominioDi(const QString& indirizzo)
{
    const QString t = indirizzo.trimmed();
    const qsizetype chiocciola = t.lastIndexOf(u'@');
    if (chiocciola < 0)
        return QString();
    QString dominio = t.mid(chiocciola + 1).toLower();
    while (dominio.endsWith(u'.'))
        dominio.chop(1);
    return dominio;
}

QString DominioOrganizzativo(const QString& dominio)
{
    const QByteArray ace = QUrl::toAce(dominio.toLower());
    // Without an ASCII form or a list, the name stands for itself.
    if (ace.isEmpty() || elenco() == nullptr)
        return dominio.toLower();
    // The result points into `ace`, which must outlive the copy made below.
    const char* registrato = psl_registrable_domain(elenco(), ace.constData());
    if (registrato == nullptr)
        return dominio.toLower();
    return QUrl::fromAce(QByteArray(registrato), QUrl::IgnoreIDNWhitelist);
}

bool Allineati(const QString& a, const QString& b, bool stretto)
{
    // An accented name and its xn-- form are the same domain.
    const auto uguali = [](const QString& x, const QString& y) {
        return QUrl::toAce(x.toLower()) == QUrl::toAce(y.toLower());
    };
    if (a.isEmpty() || b.isEmpty())
        return false;
    return uguali(a, b) || (!stretto && uguali(DominioOrganizzativo(a), DominioOrganizzativo(b)));
}
