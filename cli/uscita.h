#pragma once

// The exit codes of nembrola-cli.
namespace Uscita {
inline constexpr int Ok = 0;
inline constexpr int Uso = 1;            // wrong command line
inline constexpr int Errore = 2;         // the program or the store reported an error
inline constexpr int InvioFallito = 3;   // a send or test send failed, stopped, or left addresses unserved
inline constexpr int InvioAnnullato = 4; // a send, a run of mailbox or a check cancelled with Ctrl+C
// check: at least one check found an error.
inline constexpr int VerificaConErrori = 5;
} // namespace Uscita
