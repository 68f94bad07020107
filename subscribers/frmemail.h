#pragma once

#include "util/orologio.h"

#include <QDialog>

class Interazione;
class QLineEdit;
class QPlainTextEdit;

// The form shared by the two address dialogs: a label, the address box, OK and Annulla. OK checks
// the address, hands it to the store and closes; any error is shown and the dialog stays open with
// the text as typed.
class FrmIndirizzo : public QDialog
{
    Q_OBJECT
public:
    // False only after an OK that completed.
    bool Annulla() const { return m_annulla; }
    // After a completed OK, the address stored (the text without leading and trailing blanks).
    const QString& key() const { return m_key; }

    void accept() override;

protected:
    FrmIndirizzo(const QString& titolo, const QString& nome, Interazione& interazione, QString percorsoDatabase,
                 QWidget* parent);
    // Checks and stores the typed text; returns the address stored.
    virtual QString salva(const QString& testo) = 0;

    const QString& percorsoDatabase() const { return m_percorsoDatabase; }
    QLineEdit* txtEmail() const { return m_txtEmail; }

private:
    Interazione& m_interazione;
    QString m_percorsoDatabase;
    QLineEdit* m_txtEmail = nullptr;
    bool m_annulla = true;
    QString m_key;
};

// Adds a subscriber, or enables again and dates today an address already stored.
class FrmAddEmail : public FrmIndirizzo
{
    Q_OBJECT
public:
    FrmAddEmail(Interazione& interazione, Orologio orologio, QString percorsoDatabase, QWidget* parent = nullptr);

protected:
    QString salva(const QString& testo) override;

private:
    Orologio m_orologio;
};

// Changes the address of one subscriber.
class FrmEditEmail : public FrmIndirizzo
{
    Q_OBJECT
public:
    FrmEditEmail(Interazione& interazione, QString percorsoDatabase, QWidget* parent = nullptr);

    // Looks the address up and shows it with its consent record; false when no stored row holds it any longer.
    bool CaricaDati(const QString& email);

protected:
    QString salva(const QString& testo) override;

private:
    int m_idUtente = -1;
    QPlainTextEdit* m_txtConsensi = nullptr;
};
