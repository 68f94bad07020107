#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class Invio;
class QLabel;
class QPushButton;

// "Attendere... invio in corso": the percentage of a send and its only way to stop it. Borderless,
// out of the task bar, modeless, and transient for the main window so that it stays above it. Each
// showing is a fresh window, deleted when it closes; it is loaded from its creation until it closes.
class FrmAttendere : public QWidget
{
    Q_OBJECT
public:
    // `principale` is enabled again whenever this window closes, and its window owns this one.
    FrmAttendere(Invio& invio, QWidget* principale);
    ~FrmAttendere() override;

    // Shows the percentage (clamped to 0-100) at once, without waiting for the event loop.
    void ImpostaPercentuale(int percentuale);
    // "Fine prevista: 15/12/2026 14:50"
    void ImpostaFinePrevista(const QDateTime& fine);
    // What the send waits for and until when; empty when it goes on.
    void ImpostaAvviso(const QString& testo);
    // From the creation until the window closes, whoever closes it; its deletion follows later.
    bool caricata() const { return !m_scaricata; }

protected:
    void closeEvent(QCloseEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;

private:
    void annulla();
    void scarica();

    Invio& m_invio;
    QPointer<QWidget> m_principale;
    int m_percentuale = 0;
    bool m_scaricata = false;
    QLabel* m_lblTot = nullptr;
    QLabel* m_lblFine = nullptr;
    QLabel* m_lblAvviso = nullptr;
    QPushButton* m_cmdAnnulla = nullptr;
};
