#pragma once

#include <QDialog>

class Interazione;
class QLabel;

// The about box: title, version, maker and site link, and the system-information button.
class frmAbout : public QDialog
{
    Q_OBJECT
public:
    frmAbout(Interazione& interazione, QWidget* parent = nullptr);

    // Starts the desktop's system-information program or explains that there is none.
    void StartSysInfo();

protected:
    bool eventFilter(QObject* oggetto, QEvent* evento) override;

private:
    Interazione& m_interazione;
    QLabel* m_lblSito = nullptr;
};
