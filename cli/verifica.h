#pragma once

class ArchivioImpostazioni;
class Orologio;

// nembrola-cli check: the sender's check on the stored settings, one line per check on standard output
// ("SPF: ok — ..."), the last check remembered in the settings. Returns the exit code: done, a check with
// "errore", or cancelled with Ctrl+C. Throws Errore when the check cannot start.
int VerificaDaRigaDiComando(ArchivioImpostazioni& archivio, const Orologio& orologio, bool provaInvio);
