// tavo-sim: plays a machine tool on the other end of a serial line.

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/win1252.h"
#include "platform/serial_line.h"
#include "sim/ftp_control.h"
#include "sim/peer_registry.h"
#include "sim/pty_link.h"
#include "sim/sim_machine.h"

namespace {

using namespace tavo;
using namespace tavo::sim;

// Help text, held in the system's Windows-1252 code page like every other text in the program;
// --help converts it with AnsiToUtf8 before printing, so non-ASCII letters must stay as
// single-byte escapes here and not be typed as UTF-8.
constexpr char kUsage[] =
    "Bruk: tavo-sim (--pty STI | --line ENHET) [VALG] KOMMANDO ...\n"
    "\n"
    "       tavo-sim --version\n"
    "\n"
    "Spiller en CNC-maskin i den andre enden av en seriell linje. Valg kan\n"
    "skrives --valg VERDI eller --valg=VERDI.\n"
    "\n"
    "Linjen:\n"
    "  --pty STI          lag en pseudoterminal og lenk den p\xE5 STI (tavo bruker STI\n"
    "                     som enhet); lenken fjernes n\xE5r tavo-sim slutter\n"
    "  --line ENHET       bruk en eksisterende enhet (/dev/ttyUSB0, en pty, sim:NAVN)\n"
    "  --baud N           send ikke fortere enn N baud (10 biter per tegn)\n"
    "  --burst N          tegn per skriving (1-4096). Med --baud: klumper p\xE5 N tegn,\n"
    "                     hver skrevet n\xE5r klumpens siste tegn er over linjen (som\n"
    "                     fra en UART med FIFO); snittfarten er fortsatt baudraten.\n"
    "                     Uten --baud: h\xF8yst N tegn per skriving (standard 4096,\n"
    "                     256 med --xonxoff). Uten valget skriver --baud det som er\n"
    "                     klart, typisk 1-2 tegn om gangen\n"
    "  --xonxoff          stopp sendingen p\xE5 XOFF fra PC-en til XON kommer\n"
    "  --paced-read       les heller ikke fortere enn --baud (som maskinens UART)\n"
    "  --code KODE        ASCII (standard), ISO (partall paritet i bit 7) eller EIA\n"
    "  --timeout S        lengste ventetid p\xE5 den andre enden (standard 30 s)\n"
    "\n"
    "Kommandoer (tekster i klammenotasjon: [CR], [LF], [DC2], [0x0D] ...):\n"
    "  punch FIL [--start TEKST] [--stop TEKST] [--leader N] [--trailer N]\n"
    "        sender startkode, filen i koden, stoppkode; N NUL-tegn f\xF8r og etter\n"
    "  read UTFIL [--start-signal xon|rts|dtr|none] [--stop TEGN|none] [--idle MS]\n"
    "             [--timeout S] [--xoff-every N] [--xoff-ms MS] [--xoff-log FIL] [--raw]\n"
    "        sier fra at maskinen vil lese (XON som standard) og lagrer det som\n"
    "        kommer til stopptegnet (standard %; det f\xF8rste % er startkoden).\n"
    "        Et stopptegn som er et kontrolltegn ([DC4]) avslutter alltid og\n"
    "        lagres ikke. --idle: stillhet s\xE5 lenge etter data avslutter ogs\xE5.\n"
    "        NUL-tegn lagres ikke. --xoff-every: XOFF for hver N tegn, XON etter\n"
    "        --xoff-ms (standard 500); --xoff-log FIL: hvor mange tegn som kom\n"
    "        mens hver XOFF holdt linjen, ett tall per linje. --raw: lagrer\n"
    "        tegnene slik de kom (ingen\n"
    "        kodeomforming, NUL-tegn beholdes, intet stopptegn); trenger --idle.\n"
    "  request NAVN [--template TEKST]\n"
    "        sender en hentekommando; standard \"%[CR][LF]({NAME})[CR][LF]M30[CR][LF]%[CR][LF]\"\n"
    "  script FIL\n"
    "        kj\xF8rer kommandoene i FIL, \xE9n per linje; i tillegg:\n"
    "          send TEKST [--raw]            sender teksten (i koden, eller som den er)\n"
    "          expect TEKST [--timeout S] [--raw]   venter til teksten har kommet\n"
    "          wait MS                       venter\n"
    "          settings UTFIL [--until TEKST] [--timeout S]\n"
    "                                        skriver linjens innstillinger slik\n"
    "                                        maskinen ser dem (baud=4800 bits=8\n"
    "                                        parity=N stop=2 ixon=1 ixoff=1\n"
    "                                        crtscts=0; bare med --pty), n\xE5r de\n"
    "                                        inneholder TEKST\n"
    "          3964r ...                     som kommandoen 3964r over\n"
    "        Tomme linjer og linjer som begynner med # hoppes over; \"...\" samler ord.\n"
    "  heidenhain upload FIL NAVN [--type T] [--bad-check N] [--message TEKST]\n"
    "             [--wire UTFIL]\n"
    "        en Heidenhain-styring sender FIL som program NAVN, \xE9n blokk med\n"
    "        kontrolltegn per linje; --bad-check: linje N sendes f\xF8rst med feil\n"
    "        kontrolltegn (PC-en m\xE5 svare NAK); --message: PC-en m\xE5 melde TEKST\n"
    "        (\"FIL LAGRET\") etterp\xE5; --wire: alt PC-en sender lagres i UTFIL\n"
    "  heidenhain download (NAVN | --all) UTFIL [--type T] [--nak N] [--wire UTFIL]\n"
    "        ber om program NAVN (--all: alle programmene i katalogen, ett etter\n"
    "        ett) og lagrer linjene i UTFIL; --nak: linje N avvises \xE9n gang\n"
    "  heidenhain list UTFIL [--idle MS]\n"
    "        ber om katalogen (ESC O D) og lagrer det som kommer i UTFIL\n"
    "  3964r [--nak N] [--silent] [--react TEKST] [--answer TEKST]\n"
    "        receive UTFIL [--count N] [--idle MS]\n"
    "        tar imot N telegrammer (0: til PC-en tier i MS, standard 2000) med\n"
    "        3964R og skriver hvert som en linje hekstegn i UTFIL; --nak: avviser\n"
    "        de N f\xF8rste blokkene; --silent: svarer aldri p\xE5 STX; --react:\n"
    "        sender TEKST selv over PC-ens f\xF8rste STX (kollisjon, partneren har\n"
    "        prioritet); --answer: sender TEKST tilbake etter hvert telegram\n"
    "  3964r send TEKST\n"
    "        sender ett telegram med 3964R (TEKST slutter med [DLE][ETX])\n"
    "  balluff --image FIL [--nak KODE] [--bad-bcc] [--silent] [--stray] [--idle MS]\n"
    "        spiller et Balluff-lesehode med brikkebildet i FIL (skrives tilbake\n"
    "        til slutt) til linjen tier i MS (standard 2000); --nak: neste lesing\n"
    "        eller skriving avvises med KODE; --bad-bcc: neste lesing f\xE5r feil BCC;\n"
    "        --silent: svarer ikke; --stray: svarer med et fremmed tegn\n"
    "  bilz --chip FIL [--react] [--no-chip] [--status N] [--nak N] [--silent] [--idle MS]\n"
    "        spiller en Bilz-stasjon (3964R) med brikken i FIL: blokk 0 (64 tegn)\n"
    "        og blokk 1 (62 tegn); en manglende fil er en tom brikke, og brikken\n"
    "        skrives tilbake til slutt. Svarer p\xE5 lesing og skriving til linjen\n"
    "        tier i MS (standard 2000); --react: sender reaksjonstelegrammet f\xF8r\n"
    "        hvert svar; --no-chip: status 46 (ingen brikke); --status: neste svar\n"
    "        f\xE5r status N; --nak: avviser de N f\xF8rste blokkene; --silent: svarer\n"
    "        aldri p\xE5 STX\n"
    "  blohm [--out FIL] [--log FIL] [--busy N] [--nak N] [--idle MS]\n"
    "        spiller en Blohm-slipemaskin (3964R): svarer p\xE5 lesing av R977, tar\n"
    "        imot parametre og et korreksjonsprogram i blokker p\xE5 116 tegn til\n"
    "        linjen tier i MS (standard 2000); skriver programmet i FIL (--out),\n"
    "        hvert telegram som en linje hekstegn (--log) og variablene til slutt\n"
    "        p\xE5 standard ut; --busy: R977 er 1 de N f\xF8rste gangene; --nak:\n"
    "        avviser de N f\xF8rste blokkene\n"
    "  lsv2 serve [--dir KATALOG] [--log FIL] [--nak N] [--silent] [--collide TEKST]\n"
    "             [--not-ready] [--status TEKST] [--block-size N] [--idle MS]\n"
    "             [--request TEKST] [--wire FIL] [--wait N] [--bad-check N]\n"
    "             [--offer NAVN | --transmit NAVN | --test-program NAVN]\n"
    "        spiller en LSV2-styring med programminnet i KATALOG til linjen tier i\n"
    "        MS (standard 2000): svarer p\xE5 statusforesp\xF8rsler (T ST, M AU),\n"
    "        nullstilling (PRCL, R CL), tar imot programmer (PRPP, R PP, T FD) og\n"
    "        sender dem (PTPP); --log: hvert telegram inn (<) og ut (>) som en\n"
    "        linje; --nak: avviser de N f\xF8rste blokkene; --silent: svarer aldri\n"
    "        p\xE5 ENQ; --collide: sender TEKST selv over PC-ens f\xF8rste ENQ\n"
    "        (kollisjon, styringen har prioritet); --not-ready: svarer M NR p\xE5 PRPP;\n"
    "        --request: sender TEKST f\xF8rst (TDPP...: ber om et program); --wire:\n"
    "        alt PC-en sender lagres i FIL slik det kom; --wait: de N f\xF8rste\n"
    "        programblokkene f\xE5r T WA (vent) f\xF8r T NB; --bad-check: de N\n"
    "        f\xF8rste blokkene styringen sender f\xE5r feil kontrolltegn; --offer:\n"
    "        tilbyr PC-en programmet NAVN (PR); --transmit: ber PC-en sende NAVN\n"
    "        (PT); --test-program: ber PC-en ta imot testprogrammet NAVN (T ST)\n"
    "  lsv2 send TEKST\n"
    "        sender ett telegram med LSV2 (ENQ, blokken, EOT)\n"
    "  hhlsv2 serve --dir KATALOG [--log FIL] [--wire FIL] [--refuse-login] [--idle MS]\n"
    "        spiller en Heidenhain-styring med LSV2-filoverf\xF8ring og filminnet i\n"
    "        KATALOG til linjen tier i MS (standard 2000): p\xE5logging (A_LG), katalog\n"
    "        (C_DC), skriving (C_FL, S_FL, T_FD), lesing (R_FL) og avlogging (A_LO),\n"
    "        svar T_OK eller T_ER; en fil som finnes fra f\xF8r og navn utenfor\n"
    "        KATALOG avvises; --refuse-login: avviser p\xE5loggingen\n"
    "  okuma [--dir KATALOG] [--log FIL] [--wire FIL] [--listing FIL] [--block-size N]\n"
    "        [contact] [start] [list TEKST] [fetch NAVN] [offer NAVN] [names] [send TEKST]\n"
    "        spiller en Okuma-styring med LSV2 som gj\xF8r trinnene i rekkef\xF8lge:\n"
    "        contact: svarer PC-ens f\xF8rste ENQ med EOT; start: PTCM; list: LIPM\n"
    "        TEKST (listen lagres i FIL, --listing); fetch: PTPM NAVN (programmet\n"
    "        lagres i KATALOG); offer: PRPM NAVN fra KATALOG; names: MCPM; send:\n"
    "        ett telegram; --log og --wire som for lsv2\n"
    "  lsv2mag --magazine FIL [--chip FIL --bilz-pty STI] [--event HENDELSE]...\n"
    "          [--place-chip N:FIL]... [--pocket-chip N:FIL]... [--log FIL] [--wire FIL]\n"
    "          [--idle MS]\n"
    "        spiller en LSV2-styring med verkt\xF8ymagasin: lommene st\xE5r i FIL, \xE9n\n"
    "        per linje (lomme verkt\xF8y s\xF8ster levetid L R), og skrives tilbake til\n"
    "        slutt; svarer p\xE5 T TD (lommelisten) og M ME (utlevering). En\n"
    "        Bilz-stasjon p\xE5 STI har brikken i FIL. --event: \"in N\" (et verkt\xF8y\n"
    "        settes i lomme N, M MB), \"out N\" (lomme N t\xF8mmes, M ME),\n"
    "        \"wait MS\" (svarer PC-en s\xE5 lenge), \"send TEKST\" (et telegram),\n"
    "        \"pallet 0\" (R DT I1), \"takeback 0\" (R DT I2); hendelsene spilles\n"
    "        f\xF8rst. Med verkt\xF8ypalett: T TD G, T NT (plass N til leseren),\n"
    "        M MS, M MB/ME/MU A, R TD G, M BZ; --place-chip: brikken til verkt\xF8yet\n"
    "        p\xE5 palettplass N, --pocket-chip: i lomme N\n"
    "  echo read UTFIL [--lose N] [--wrong N] [--idle MS]\n"
    "        leser med ekkokontroll: sender hvert tegn tilbake (XON/XOFF unntatt) og\n"
    "        lagrer alt som kom; --lose: ekkoet av tegn N (fra 0) uteblir; --wrong:\n"
    "        ekkoet av tegn N er feil\n"
    "  echo punch FIL [--first TEKST] [--start TEKST] [--stop TEKST] [--trailer N]\n"
    "        RCC-stanser: sender --first (standard [NUL]), startkode, filen og\n"
    "        stoppkode tegn for tegn og venter p\xE5 PC-ens ekko av hvert; N LF etter\n"
    "  dc2 punch FIL [--start TEKST] [--stop TEKST]\n"
    "        sp\xF8r med DC2, venter p\xE5 XON og stanser filen\n"
    "  dc2 read UTFIL [--silent] [--idle MS]\n"
    "        venter p\xE5 PC-ens DC2, svarer XON (ikke med --silent) og lagrer\n"
    "        alt som kommer etter den f\xF8rste DC2 til linjen tier i MS\n"
    "  hybrid upload DELENR FIL [--answer Y|N|none]\n"
    "        delenummer-dialogen: !R, delenummeret, svaret p\xE5 overskriving\n"
    "        (none: tier), s\xE5 FIL linje for linje etter hver \">\" og til slutt SUB\n"
    "  hybrid download DELENR UTFIL [--idle MS]\n"
    "        !S og delenummeret, s\xE5 \">\" for hver linje til PC-en tier\n"
    "  raskin read UTFIL [--silent] [--spoil] [--idle MS]\n"
    "        svarer PC-ens \"R\" og hver linje med DLE \"7\" og lagrer linjene til EOT\n"
    "        (--silent: tier; --spoil: et tegn foran svaret)\n"
    "  raskin punch FIL [--silent] [--lose N] [--overlong]\n"
    "        tar imot PC-ens foresp\xF8rsel og sender en linje av FIL for hver DLE \"7\",\n"
    "        s\xE5 EOT (--lose N: tier etter N linjer; --overlong: en altfor lang linje f\xF8rst)\n"
    "\n"
    "En nettverksstyring med egen FTP-server:\n"
    "  tavo-sim ftp --dir KATALOG [--port N] [--user NAVN] [--host ADR] [--seconds S]\n"
    "        svarer som FTP-server for brukeren NAVN (standard CNC, ethvert passord)\n"
    "        med KATALOG som rot; skriver porten p\xE5 standard ut (--port 0: en ledig)\n"
    "        og stopper p\xE5 Ctrl+C eller etter S sekunder\n"
    "\n"
    "Avslutningskoder: 0 ferdig, 1 feil p\xE5 linjen eller i en fil, 2 feil bruk,\n"
    "3 tidsavbrudd (den andre enden gjorde ikke sin del i tide).\n";

// Cancel flag shared by every wait in the program: the signal handler sets it, the FTP control
// gets it by reference, and the machine gets it through options.cancel. Nothing ever clears it, so
// one signal ends the whole run.
std::atomic<bool> gCancel{false};

// Only stores into the atomic flag and does no other work; the actual stopping happens in the
// loops that poll gCancel.
extern "C" void OnSignal(int) {
  gCancel.store(true);
}

// Every message goes to stderr with the program's prefix. Texts inside the program are
// Windows-1252, so they are converted to UTF-8 for the terminal.
void Say(const std::string& text) {
  std::fprintf(stderr, "tavo-sim: %s\n", AnsiToUtf8(text).c_str());
}

// Returns kExitUsage so a caller can write "return UsageError(...)" directly from main. The hint
// to --help is printed only for usage errors, never for line or timeout failures.
int UsageError(const std::string& text) {
  Say(text);
  std::fputs("Se tavo-sim --help\n", stderr);
  return kExitUsage;
}

// SIGINT, SIGTERM and SIGHUP all just raise gCancel. SIGPIPE is ignored, so a write whose other
// end has gone reports an error to the caller instead of ending the process.
void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: waits wake up and look at the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

// Handles the separate ftp mode first. Otherwise it collects global options and command words,
// checks the command before touching any device, opens or creates the line, runs the machine, and
// on success waits for a pty to drain before releasing the line and the pty.
int main(int argc, char** argv) {
  // ftp is recognized only as the very first argument. It needs neither --pty nor --line, and all
  // of its arguments go unparsed to RunFtpControl.
  if (argc > 1 && std::string(argv[1]) == "ftp") {
    InstallSignals();
    std::vector<std::string> args;
    // Here every argument is converted from UTF-8. The main path below converts an argument only
    // when it passes LooksLikeUtf8.
    for (int i = 2; i < argc; ++i)
      args.push_back(Utf8ToAnsi(argv[i]));
    return RunFtpControl(args, gCancel);
  }
  std::string ptyPath, lineDevice;
  // Points the machine at the same flag the signal handler sets, so its waits end on Ctrl+C.
  MachineOptions options;
  options.cancel = &gCancel;
  std::vector<std::string> words;

  // Arguments arrive as UTF-8; the system's text is Windows-1252.
  std::vector<std::string> args;
  // An argument that does not pass LooksLikeUtf8 is kept byte for byte, as text already in the
  // system's code page.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    args.push_back(LooksLikeUtf8(a) ? Utf8ToAnsi(a) : a);
  }
  // The loop below only pairs an option with the following word, while the help text also allows
  // --option=VALUE; this call runs first so that both forms reach the loop.
  args = SplitOptionValues(args);
  const int count = static_cast<int>(args.size());
  // Global options may stand anywhere, before or after the command. Every word this loop does not
  // recognize is appended to words in its original order, so the command and its own arguments
  // reach the machine unchanged. Note that a later "--timeout" is always taken here as the global
  // one.
  for (int i = 0; i < count; ++i) {
    std::string a = args[static_cast<size_t>(i)];
    // --help and --version win at once, but only if no earlier option in the list has already
    // failed its check.
    if (a == "--help" || a == "-h") {
      std::fputs(AnsiToUtf8(kUsage).c_str(), stdout);
      return kExitOk;
    }
    if (a == "--version") {
      std::printf("tavo-sim %s\n", std::string(VersionText()).c_str());
      return kExitOk;
    }
    // These options consume the next word as their value; the two flags below take none.
    bool valued = a == "--pty" || a == "--line" || a == "--baud" || a == "--burst" ||
                  a == "--code" || a == "--timeout";
    if (a == "--xonxoff") {
      options.xonXoff = true;
      continue;
    }
    if (a == "--paced-read") {
      options.pacedRead = true;
      continue;
    }
    if (!valued) {
      words.push_back(a);
      continue;
    }
    // A valued option given as the last word has nothing to take, so it is a usage error rather
    // than being silently ignored.
    if (i + 1 >= count) return UsageError("Mangler verdi etter " + a);
    // The next word is taken even if it looks like an option: "--pty --line" sets ptyPath to
    // "--line".
    std::string v = args[static_cast<size_t>(++i)];
    if (a == "--pty") {
      ptyPath = v;
    } else if (a == "--line") {
      lineDevice = v;
    } else if (a == "--baud") {
      int baud = 0;
      // from_chars must consume the whole text: "9600x" fails the end check, and "+9600" or ""
      // fail outright. The accepted range is 1 to 4000000.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), baud);
      if (ec != std::errc() || end != v.data() + v.size() || baud < 1 || baud > 4000000)
        return UsageError("Ugyldig verdi for --baud: " + v);
      options.baud = baud;
    } else if (a == "--burst") {
      int burst = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), burst);
      // Same whole-text check as --baud, limited to 1..4096 as the help text states.
      if (ec != std::errc() || end != v.data() + v.size() || burst < 1 || burst > 4096)
        return UsageError("Ugyldig verdi for --burst: " + v);
      options.burst = burst;
    } else if (a == "--code") {
      if (!ParseCodeName(v, options.code)) return UsageError("Ukjent kode: " + v);
    } else {  // --timeout
      char* end = nullptr;
      // Seconds may have a fraction. The empty text is tested separately because strtod("") leaves
      // end at '\0' and would pass; "inf" and "nan" fail isfinite; the upper bound is one year in
      // seconds.
      double s = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(s) || s < 0 || s > 86400.0 * 365)
        return UsageError("Ugyldig verdi for --timeout: " + v);
      // Rounded to whole milliseconds: "2.5" becomes 2500 ms, and "0.0004" rounds to 0 ms.
      options.timeout = ms(static_cast<long long>(std::llround(s * 1000.0)));
    }
  }

  // Options without a command do nothing, so this is a usage error.
  if (words.empty()) return UsageError("Mangler kommando");
  // Exactly one of the two must be given: both empty and both set compare equal, and both are
  // rejected.
  if (ptyPath.empty() == lineDevice.empty())
    return UsageError("Oppgi enten --pty STI eller --line ENHET");
  // words still includes the command itself; machine.Run below receives all of words, command
  // first.
  const std::string command = words[0];
  // A plain tape machine's commands, and the peers of the table.
  static const char* const kMachineCommands[] = {"punch", "read", "request", "script"};
  // The command is checked before any pty or device is opened, so a misspelled command leaves no
  // line behind.
  bool known = FindPeer(command) != nullptr;
  for (const char* c : kMachineCommands)
    known = known || command == c;
  if (!known) return UsageError("Ukjent kommando: " + command);
  // "script" takes exactly one file; both "script" alone and "script a b" are rejected here
  // instead of inside the machine.
  if (command == "script" && words.size() != 2) return UsageError("script trenger \xE9n fil");

  // Installed only after argument checking, so usage errors never depend on it, and before the
  // line exists, so every wait on the line can see a cancel.
  InstallSignals();

  // Declared before line, so leaving main would destroy line first; the explicit resets below keep
  // that same order.
  std::unique_ptr<PtyLink> pty;
  std::unique_ptr<SerialLine> line;
  std::string error;
  if (!ptyPath.empty()) {
    pty = std::make_unique<PtyLink>();
    // Either failing step leaves its reason in error. The assignment inside the condition stores
    // the machine's end of the pty in line.
    if (!pty->Create(ptyPath, error) || !(line = pty->MachineLine(error))) {
      Say(error);
      return kExitLineError;
    }
    // Reports both the link path the user chose and the device it points to.
    Say("linjen er klar p\xE5 " + ptyPath + " (" + pty->slavePath() + ")");
    // Captures a raw pointer into pty. This is valid because the machine, which holds options,
    // ends in the inner block below, well before pty.reset().
    options.lineSettings = [link = pty.get()] { return link->Settings(); };
  } else {
    line = OpenSerialLine(lineDevice, error);
    if (!line) {
      Say(error);
      return kExitLineError;
    }
    // Only a real device gets the baud rate applied. If the device refuses it, the run continues
    // with a warning, because --baud pacing is done by tavo-sim's own writes anyway.
    if (options.baud > 0) {
      LineSettings s = line->Settings();
      s.baud = options.baud;
      if (!line->Apply(s))
        Say("linjen godtar ikke " + std::to_string(options.baud) +
            " baud; farten styres bare av tavo-sim (" + line->LastError() + ")");
    }
  }

  SimResult result;
  {
    // The machine keeps a reference to *line. Its block ends before the drain wait and before line
    // and pty are released, so the machine never outlives them.
    SimMachine machine(*line, options);
    // A script run gets only its file name; every other command gets the whole word list.
    result = command == "script" ? machine.RunScript(words[1]) : machine.Run(words);
  }
  // What was sent must reach the PC before the terminal goes away with it.
  if (result.ok() && pty && !pty->WaitDrained(options.timeout, &gCancel)) {
    // A cancel during the drain wait counts as a line error; a plain expiry of --timeout becomes
    // the timeout exit code.
    result = gCancel.load()
                 ? SimResult::Fail(kExitLineError, "Avbrutt")
                 : SimResult::Fail(kExitTimeout, "Tidsavbrudd: PC-en leste ikke alt som ble sendt");
  }
  // The machine's line is closed before the pty link that created it is released.
  line.reset();
  pty.reset();
  // A usage error reported by the machine also gets the --help hint. Every result, including
  // success, ends main with its own exit code.
  if (!result.ok()) {
    if (result.code == kExitUsage) return UsageError(result.message);
    Say(result.message);
  }
  return result.code;
}
