#pragma once

#include "util/orologio.h"

#include <QDialog>

class Interazione;
class QLineEdit;
class QPlainTextEdit;

// The form shared by the two address dialogs: the address box, the name box, OK and Annulla. OK checks
// the address and the name, hands them to the store and closes; any error is shown and the dialog stays
// open with the texts as typed.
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
    // Checks and stores the typed texts; returns the address stored.
    virtual QString salva(const QString& testo, const QString& nome) = 0;

    const QString& percorsoDatabase() const { return m_percorsoDatabase; }
    QLineEdit* txtEmail() const { return m_txtEmail; }
    QLineEdit* txtNome() const { return m_txtNome; }

private:
    Interazione& m_interazione;
    QString m_percorsoDatabase;
    QLineEdit* m_txtEmail = nullptr;
    QLineEdit* m_txtNome = nullptr;
    bool m_annulla = true;
    QString m_key;
};

// Adds a subscriber, or enables again and dates today an address already stored; an empty name box keeps
// the name stored.
class FrmAddEmail : public FrmIndirizzo
{
    Q_OBJECT
public:
    FrmAddEmail(Interazione& interazione, Orologio orologio, QString percorsoDatabase, QWidget* parent = nullptr);

protected:
    QString salva(const QString& testo, const QString& nome) override;

private:
    Orologio m_orologio;
};

// Changes the address and the name of one subscriber; an empty name box removes the name.
class FrmEditEmail : public FrmIndirizzo
{
    Q_OBJECT
public:
    FrmEditEmail(Interazione& interazione, QString percorsoDatabase, QWidget* parent = nullptr);

    // Looks the address up and shows it with its consent record; false when no stored row holds it any longer.
    bool CaricaDati(const QString& email);

protected:
    QString salva(const QString& testo, const QString& nome) override;

private:
    int m_idUtente = -1;
    QPlainTextEdit* m_txtConsensi = nullptr;
};
