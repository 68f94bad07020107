#pragma once

#include <QCoreApplication>
#include <QTest>

// Proves that the events already queued in this thread have been handled: a marker queued after them has run.
// Posted events are handled in the order they were posted, so an event that a test expects to be dropped has
// had its chance once this returns.
inline void AttendiEventiInCoda()
{
    bool eseguito = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&eseguito] { eseguito = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(eseguito);
}
