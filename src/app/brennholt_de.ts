<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>TfrmAPICaps</name>
    <message>
        <source>Fähigkeiten</source>
        <translation>Fähigkeiten</translation>
    </message>
</context>
<context>
    <name>TfrmDebug</name>
    <message>
        <source>Debug</source>
        <translation>Debug-Konsole</translation>
    </message>
    <message>
        <source>Simulate Bootloader/Firmware Install</source>
        <translation>Installation nur simulieren</translation>
    </message>
    <message>
        <source>Disable Bootloader/Firmware Filter</source>
        <translation>Update-Filter abschalten</translation>
    </message>
    <message>
        <source>Disable bootloader CRC lock</source>
        <translation>Bootloader-CRC-Sperre aus</translation>
    </message>
    <message>
        <source>Retries</source>
        <translation>Wdh.</translation>
    </message>
    <message>
        <source>Verify restore</source>
        <translation>Rücklesen</translation>
    </message>
    <message>
        <source>Einstellungen...</source>
        <translation>Einstellungen...</translation>
    </message>
</context>
<context>
    <name>TfrmMain</name>
    <message>
        <source>Tolvane - 19.11.2020</source>
        <translation>Tolvane - 19.11.2020</translation>
    </message>
    <message>
        <source>LAN</source>
        <translation>LAN</translation>
    </message>
    <message>
        <source>USB</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>Verbinden</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Suchen</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Aktuelle HomeID:</source>
        <translation>Aktuelle HomeID:</translation>
    </message>
    <message>
        <source>########</source>
        <translation>########</translation>
    </message>
    <message>
        <source>Anzahl Nodes:</source>
        <translation>Anzahl Nodes:</translation>
    </message>
    <message>
        <source>Protokoll Version:</source>
        <translation>Protokoll Version:</translation>
    </message>
    <message>
        <source>Firmware Version:</source>
        <translation>Firmware Version:</translation>
    </message>
    <message>
        <source>API Version:</source>
        <translation>API Version:</translation>
    </message>
    <message>
        <source>Chip:</source>
        <translation>Chip:</translation>
    </message>
    <message>
        <source>Hersteller:</source>
        <translation>Hersteller:</translation>
    </message>
    <message>
        <source>Produkt:</source>
        <translation>Produkt:</translation>
    </message>
    <message>
        <source>Bootloader CRC:</source>
        <translation>Bootloader CRC:</translation>
    </message>
    <message>
        <source>Firmware CRC:</source>
        <translation>Firmware CRC:</translation>
    </message>
    <message>
        <source>API Fähigkeiten:</source>
        <translation>API Fähigkeiten:</translation>
    </message>
    <message>
        <source>Zeigen</source>
        <translation>Zeigen</translation>
    </message>
    <message>
        <source>Backup/Restore/Reset</source>
        <translation>Backup/Restore/Reset</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Backup</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Fortschritt:</source>
        <translation>Fortschritt:</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>(0/0)</source>
        <translation>(0/0)</translation>
    </message>
    <message>
        <source>Bootloader/Firmware</source>
        <translation>Bootloader/Firmware</translation>
    </message>
    <message>
        <source>Installieren</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Nur für das LAN Gateway verfügbar</source>
        <translation>Nur für das LAN Gateway verfügbar</translation>
    </message>
    <message>
        <source>Einstellungen...</source>
        <translation>Einstellungen...</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>Bitte die Adresse des Gateways eingeben</source>
        <translation>Bitte die Adresse des Gateways eingeben</translation>
    </message>
    <message>
        <source>Bitte das serielle Gerät des USB-Sticks wählen</source>
        <translation>Bitte das serielle Gerät des USB-Sticks wählen</translation>
    </message>
    <message>
        <source>Trennen</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Kein Gateway gefunden</source>
        <translation>Kein Gateway gefunden</translation>
    </message>
    <message>
        <source>Restarting...</source>
        <translation>Neustart...</translation>
    </message>
    <message>
        <source>Prüfe... %1/%2</source>
        <translation>Prüfe... %1/%2</translation>
    </message>
    <message>
        <source>Gateway nicht ausschalten!</source>
        <translation>Gateway nicht ausschalten!</translation>
    </message>
    <message>
        <source>Fertig! Die Sicherung liegt in %1, ihr Datensatz daneben.</source>
        <translation>Fertig! Die Sicherung liegt in %1, ihr Datensatz daneben.</translation>
    </message>
    <message>
        <source>

Die Sicherung vorher liegt in %1.</source>
        <translation>

Die Sicherung vorher liegt in %1.</translation>
    </message>
    <message>
        <source>

Die Sicherung enthält %1 Bytes Netzspeicher; sie wird mit 0xFF auf die %2 Bytes des Controllers aufgefüllt.</source>
        <translation>

Die Sicherung enthält %1 Bytes Netzspeicher; sie wird mit 0xFF auf die %2 Bytes des Controllers aufgefüllt.</translation>
    </message>
    <message>
        <source>Umwandeln und zurückspielen</source>
        <translation>Umwandeln und zurückspielen</translation>
    </message>
    <message>
        <source>

Es wurde nichts geändert: welches Format zu schreiben ist, lässt sich nicht sagen.</source>
        <translation>

Es wurde nichts geändert: welches Format zu schreiben ist, lässt sich nicht sagen.</translation>
    </message>
    <message>
        <source>Erst sichern</source>
        <translation>Erst sichern</translation>
    </message>
    <message>
        <source>

Die Verbindung ist getrennt, der Controller startet neu. „Verbinden“ zeigt ihn, wie er jetzt ist.</source>
        <translation>

Die Verbindung ist getrennt, der Controller startet neu. „Verbinden“ zeigt ihn, wie er jetzt ist.</translation>
    </message>
    <message>
        <source>Die Sicherung %1 passt nicht mehr zu ihrem Datensatz (%2): sie wurde nach dem Sichern verändert.

Trotzdem wiederherstellen?</source>
        <translation>Die Sicherung %1 passt nicht mehr zu ihrem Datensatz (%2): sie wurde nach dem Sichern verändert.

Trotzdem wiederherstellen?</translation>
    </message>
    <message>
        <source>Die Firmware ist auf dem neuesten Stand: der Update-Dienst bietet nichts Neueres an.</source>
        <translation>Die Firmware ist auf dem neuesten Stand: der Update-Dienst bietet nichts Neueres an.</translation>
    </message>
    <message>
        <source>Nothing was selected for install!</source>
        <translation>Es ist nichts zum Installieren ausgewählt!</translation>
    </message>
    <message>
        <source>„%1“ ersetzt die Firmware %2 des Controllers. Vorher wird sein Speicher in %3 gesichert.

</source>
        <translation>„%1“ ersetzt die Firmware %2 des Controllers. Vorher wird sein Speicher in %3 gesichert.

</translation>
    </message>
    <message>
        <source>Bestätigen</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Backup abgebrochen: es wurde nichts geschrieben.</source>
        <translation>Backup abgebrochen: es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>Extras</source>
        <translation>Extras</translation>
    </message>
    <message>
        <source>Firmware aus Datei...</source>
        <translation>Firmware aus Datei...</translation>
    </message>
    <message>
        <source>Es ist kein Update-Dienst eingestellt. Seine Adresse trägt man unter „Extras“, „Einstellungen...“ ein.</source>
        <translation>Es ist kein Update-Dienst eingestellt. Seine Adresse trägt man unter „Extras“, „Einstellungen...“ ein.</translation>
    </message>
</context>
<context>
    <name>TfrmSearch</name>
    <message>
        <source>Search</source>
        <translation>Suche</translation>
    </message>
    <message>
        <source>Suche Z-Wave Gateway...</source>
        <translation>Suche Z-Wave Gateway...</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>TfrmSettings</name>
    <message>
        <source>Einstellungen</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Update-Dienst:</source>
        <translation>Update-Dienst:</translation>
    </message>
    <message>
        <source>Weitere CA-Zertifikate (PEM):</source>
        <translation>Weitere CA-Zertifikate (PEM):</translation>
    </message>
    <message>
        <source>Gespeichert in %1</source>
        <translation>Gespeichert in %1</translation>
    </message>
    <message>
        <source>Die Adresse des Update-Dienstes ist nicht verwendbar: %1</source>
        <translation>Die Adresse des Update-Dienstes ist nicht verwendbar: %1</translation>
    </message>
    <message>
        <source>%1 kann nicht geschrieben werden.</source>
        <translation>%1 kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>keiner</source>
        <translation>keiner</translation>
    </message>
    <message>
        <source>gesetzt</source>
        <translation>gesetzt</translation>
    </message>
    <message>
        <source>In Kraft: %1, aus der Umgebungsvariablen %2. Sie geht vor: was hier gespeichert wird, gilt erst, wenn sie nicht mehr gesetzt ist.</source>
        <translation>In Kraft: %1, aus der Umgebungsvariablen %2. Sie geht vor: was hier gespeichert wird, gilt erst, wenn sie nicht mehr gesetzt ist.</translation>
    </message>
    <message>
        <source>In Kraft: %1, aus %2.</source>
        <translation>In Kraft: %1, aus %2.</translation>
    </message>
    <message>
        <source>In Kraft: %1, eingebaut.</source>
        <translation>In Kraft: %1, eingebaut.</translation>
    </message>
    <message>
        <source>Suchcode:</source>
        <translation>Suchcode:</translation>
    </message>
    <message>
        <source>Die Zertifikatsdatei ist nicht verwendbar: %1</source>
        <translation>Die Zertifikatsdatei ist nicht verwendbar: %1</translation>
    </message>
    <message>
        <source>Der Suchcode muss aus sechs druckbaren Zeichen bestehen.</source>
        <translation>Der Suchcode muss aus sechs druckbaren Zeichen bestehen.</translation>
    </message>
    <message>
        <source>„%1“</source>
        <translation>„%1“</translation>
    </message>
</context>
<context>
    <name>TfrmWait</name>
    <message>
        <source>Warte auf Z-Wave Gateway...</source>
        <translation>Warte auf Z-Wave Gateway...</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>core</name>
    <message>
        <source>Operation cancelled: the program is closing</source>
        <translation>Vorgang abgebrochen: das Programm wird beendet</translation>
    </message>
    <message>
        <source>Waiting for response timed out</source>
        <translation>Keine Antwort in der Wartezeit</translation>
    </message>
    <message>
        <source>Connection lost</source>
        <translation>Verbindung verloren</translation>
    </message>
    <message>
        <source>Serial device %1 does not exist. Serial devices on this system: none found</source>
        <translation>Das serielle Gerät %1 gibt es nicht. Serielle Geräte auf diesem System: keine gefunden</translation>
    </message>
    <message>
        <source>Serial device %1 does not exist. Serial devices on this system: %2</source>
        <translation>Das serielle Gerät %1 gibt es nicht. Serielle Geräte auf diesem System: %2</translation>
    </message>
    <message>
        <source>Serial device %1 cannot be opened: permission denied. Your user must be in the group &quot;%2&quot; that owns it: run &quot;sudo usermod -aG %2 $USER&quot;, then log out and in again</source>
        <translation>Das serielle Gerät %1 kann nicht geöffnet werden: Zugriff verweigert. Ihr Benutzer muss in der Gruppe „%2“ sein, der es gehört: „sudo usermod -aG %2 $USER“ ausführen, dann ab- und wieder anmelden</translation>
    </message>
    <message>
        <source>Serial device %1 cannot be opened: it is in use by another program (%2)</source>
        <translation>Das serielle Gerät %1 kann nicht geöffnet werden: ein anderes Programm benutzt es (%2)</translation>
    </message>
    <message>
        <source>%1 is not a serial device</source>
        <translation>%1 ist kein serielles Gerät</translation>
    </message>
    <message>
        <source>Serial device %1 cannot be opened: %2</source>
        <translation>Das serielle Gerät %1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Serial port is not open</source>
        <translation>Die serielle Schnittstelle ist nicht geöffnet</translation>
    </message>
    <message>
        <source>Cannot read the settings: %1</source>
        <translation>Die Einstellungen können nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Connect timed out</source>
        <translation>Der Verbindungsaufbau dauerte zu lange</translation>
    </message>
    <message>
        <source>Connection closed</source>
        <translation>Verbindung geschlossen</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Unexpected SetTimeouts response</source>
        <translation>Unerwartete Antwort auf SetTimeouts</translation>
    </message>
    <message>
        <source>Unexpected ReadVersion response</source>
        <translation>Unerwartete Antwort auf ReadVersion</translation>
    </message>
    <message>
        <source>Unexpected ReadVersionEx response</source>
        <translation>Unerwartete Antwort auf ReadVersionEx</translation>
    </message>
    <message>
        <source>Unexpected ReadHomeID response</source>
        <translation>Unerwartete Antwort auf ReadHomeID</translation>
    </message>
    <message>
        <source>Unexpected ReadCapabilities response</source>
        <translation>Unerwartete Antwort auf ReadCapabilities</translation>
    </message>
    <message>
        <source>Unexpected UUID response</source>
        <translation>Unerwartete Antwort auf UUID</translation>
    </message>
    <message>
        <source>Unexpected UUID request</source>
        <translation>Unerwartete UUID-Anfrage</translation>
    </message>
    <message>
        <source>Unexpected ReadCRCs response</source>
        <translation>Unerwartete Antwort auf ReadCRCs</translation>
    </message>
    <message>
        <source>Reading CRC is not supported!<byte value="xd"/>
Is this really a Z-Wave Plus gateway?</source>
        <translation>Das Lesen der CRC wird nicht unterstützt!<byte value="xd"/>
Ist das wirklich ein Z-Wave-Plus-Gateway?</translation>
    </message>
    <message>
        <source>%1 exists</source>
        <translation>%1 gibt es schon</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Not a regular file: %1</source>
        <translation>Keine gewöhnliche Datei: %1</translation>
    </message>
    <message>
        <source>Unexpected home ID &quot;%1&quot;</source>
        <translation>Unerwartete HomeID „%1“</translation>
    </message>
    <message>
        <source>The backup record has no &quot;%1&quot;</source>
        <translation>Dem Datensatz der Sicherung fehlt „%1“</translation>
    </message>
    <message>
        <source>The backup record&apos;s &quot;%1&quot; is not a whole number from %2 to %3</source>
        <translation>„%1“ im Datensatz der Sicherung ist keine ganze Zahl von %2 bis %3</translation>
    </message>
    <message>
        <source>The backup record is not a JSON object</source>
        <translation>Der Datensatz der Sicherung ist kein JSON-Objekt</translation>
    </message>
    <message>
        <source>The backup record has format %1; this program reads up to %2</source>
        <translation>Der Datensatz der Sicherung hat das Format %1; dieses Programm liest bis %2</translation>
    </message>
    <message>
        <source>The backup record&apos;s &quot;time&quot; is not a time</source>
        <translation>„time“ im Datensatz der Sicherung ist keine Zeitangabe</translation>
    </message>
    <message>
        <source>The backup record&apos;s &quot;sha256&quot; is not 64 hex digits</source>
        <translation>„sha256“ im Datensatz der Sicherung sind keine 64 Hexadezimalziffern</translation>
    </message>
    <message>
        <source>The backup&apos;s record cannot be read: %1</source>
        <translation>Der Datensatz der Sicherung kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>The backup does not match its record: it was changed or damaged</source>
        <translation>Die Sicherung passt nicht zu ihrem Datensatz: sie wurde verändert oder beschädigt</translation>
    </message>
    <message>
        <source>Cannot open device for backup!</source>
        <translation>Das Gerät kann nicht zum Sichern geöffnet werden!</translation>
    </message>
    <message>
        <source>Unexpected Restore-Defaults response</source>
        <translation>Unerwartete Antwort auf Restore-Defaults</translation>
    </message>
    <message>
        <source>Unexpected Restore-Write response</source>
        <translation>Unerwartete Antwort auf Restore-Write</translation>
    </message>
    <message>
        <source>Unexpected Restore-Read response</source>
        <translation>Unerwartete Antwort auf Restore-Read</translation>
    </message>
    <message>
        <source>Backup/Restore is not supported!<byte value="xd"/>
A firmware upgrade might be required.</source>
        <translation>Backup/Restore wird nicht unterstützt!<byte value="xd"/>
Vielleicht ist ein Firmware-Update nötig.</translation>
    </message>
    <message>
        <source>Unexpected Backup-Open response</source>
        <translation>Unerwartete Antwort auf Backup-Open</translation>
    </message>
    <message>
        <source>Backup size cannot be zero!</source>
        <translation>Die Größe der Sicherung kann nicht null sein!</translation>
    </message>
    <message>
        <source>Unexpected Backup-Read response</source>
        <translation>Unerwartete Antwort auf Backup-Read</translation>
    </message>
    <message>
        <source>Unexpected Backup-Close response</source>
        <translation>Unerwartete Antwort auf Backup-Close</translation>
    </message>
    <message>
        <source>Finishing Backup failed. Please discard this backup!</source>
        <translation>Das Abschließen der Sicherung ist fehlgeschlagen. Bitte diese Sicherung verwerfen!</translation>
    </message>
    <message>
        <source>Unexpected Restore-Open response</source>
        <translation>Unerwartete Antwort auf Restore-Open</translation>
    </message>
    <message>
        <source>Unexpected Restore-Close response</source>
        <translation>Unerwartete Antwort auf Restore-Close</translation>
    </message>
    <message>
        <source>The backup holds %1 bytes, but the controller&apos;s memory holds %2 bytes. Nothing was changed.</source>
        <translation>Die Sicherung hat %1 Bytes, der Speicher des Controllers aber %2 Bytes. Es wurde nichts verändert.</translation>
    </message>
    <message>
        <source>Restore verification failed at offset 0x%1</source>
        <translation>Die Prüfung der Wiederherstellung ist an Offset 0x%1 fehlgeschlagen</translation>
    </message>
    <message>
        <source>Reset stopped: the controller may already be reset to factory defaults, but it was not restarted</source>
        <translation>Reset abgebrochen: der Controller ist vielleicht schon auf Werkseinstellungen zurückgesetzt, wurde aber nicht neu gestartet</translation>
    </message>
    <message>
        <source>Restore stopped: the controller was reset to factory defaults and all %1 bytes were written back, but the restore was not closed and the controller not restarted</source>
        <translation>Wiederherstellung abgebrochen: der Controller wurde auf Werkseinstellungen zurückgesetzt und alle %1 Bytes zurückgeschrieben, aber die Wiederherstellung wurde nicht abgeschlossen und der Controller nicht neu gestartet</translation>
    </message>
    <message>
        <source>Restore stopped: the controller was reset to factory defaults and only %1 of %2 bytes were written back</source>
        <translation>Wiederherstellung abgebrochen: der Controller wurde auf Werkseinstellungen zurückgesetzt und nur %1 von %2 Bytes zurückgeschrieben</translation>
    </message>
    <message>
        <source>Restore size cannot be zero!</source>
        <translation>Die Größe der Wiederherstellung kann nicht null sein!</translation>
    </message>
    <message>
        <source>Restore size cannot exceed 65535 bytes!</source>
        <translation>Die Wiederherstellung kann höchstens 65535 Bytes groß sein!</translation>
    </message>
    <message>
        <source>The answer from %1 took too long (time-out)</source>
        <translation>Die Antwort von %1 dauerte zu lange (Zeitüberschreitung)</translation>
    </message>
    <message>
        <source>The answer from %1 stalled (time-out)</source>
        <translation>Die Antwort von %1 stockte (Zeitüberschreitung)</translation>
    </message>
    <message>
        <source>No answer from %1 (time-out)</source>
        <translation>Keine Antwort von %1 (Zeitüberschreitung)</translation>
    </message>
    <message>
        <source>Redirected away from the update service</source>
        <translation>Vom Update-Dienst weg umgeleitet</translation>
    </message>
    <message>
        <source>The answer from %1 is too large</source>
        <translation>Die Antwort von %1 ist zu groß</translation>
    </message>
    <message>
        <source>Download failed (HTTP %1)</source>
        <translation>Das Herunterladen ist fehlgeschlagen (HTTP %1)</translation>
    </message>
    <message>
        <source>The image from %1 came encoded (%2), which was not asked for</source>
        <translation>Das Abbild von %1 kam kodiert (%2), was nicht verlangt war</translation>
    </message>
    <message>
        <source>The image from %1 came without its length, so it cannot be known to be whole</source>
        <translation>Das Abbild von %1 kam ohne seine Länge, also ist nicht sicher, dass es vollständig ist</translation>
    </message>
    <message>
        <source>The image from %1 was cut off</source>
        <translation>Das Abbild von %1 wurde abgeschnitten</translation>
    </message>
    <message>
        <source>Write failed: the controller refused a write (status %1)</source>
        <translation>Schreiben fehlgeschlagen: der Controller hat ein Schreiben abgelehnt (Status %1)</translation>
    </message>
    <message>
        <source>Install stopped: the Install-Finish marker was sent but not confirmed; the controller may flash the new image when it next restarts</source>
        <translation>Installation abgebrochen: die Install-Finish-Marke wurde gesendet, aber nicht bestätigt; der Controller flasht das neue Abbild vielleicht beim nächsten Neustart</translation>
    </message>
    <message>
        <source>Value &apos;%1&apos; not found</source>
        <translation>Wert „%1“ nicht gefunden</translation>
    </message>
    <message>
        <source>Value &apos;%1&apos; is %2, not %3</source>
        <translation>Wert „%1“ ist %2, nicht %3</translation>
    </message>
    <message>
        <source>Firmware version &quot;%1&quot; cannot be read</source>
        <translation>Die Firmware-Version „%1“ kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>Only ZW050x chips are supported!</source>
        <translation>Nur ZW050x-Chips werden unterstützt!</translation>
    </message>
    <message>
        <source>Precheck failed: object</source>
        <translation>Vorprüfung fehlgeschlagen: Objekt</translation>
    </message>
    <message>
        <source>Precheck failed: count</source>
        <translation>Vorprüfung fehlgeschlagen: Anzahl</translation>
    </message>
    <message>
        <source>Invalid type</source>
        <translation>Ungültiger Typ</translation>
    </message>
    <message>
        <source>Value &apos;sha256&apos; is not 64 hexadecimal digits</source>
        <translation>Wert „sha256“ sind keine 64 Hexadezimalziffern</translation>
    </message>
    <message>
        <source>Image does not match the update list</source>
        <translation>Das Abbild passt nicht zur Update-Liste</translation>
    </message>
    <message>
        <source>Install is not supported!<byte value="xd"/>
Something is very wrong.</source>
        <translation>Installieren wird nicht unterstützt!<byte value="xd"/>
Da stimmt etwas ganz und gar nicht.</translation>
    </message>
    <message>
        <source>Flash is not supported!<byte value="xd"/>
Firmware might be too old.</source>
        <translation>Flashen wird nicht unterstützt!<byte value="xd"/>
Die Firmware ist vielleicht zu alt.</translation>
    </message>
    <message>
        <source>Unsupported BootloaderCRC %1. Contact support!</source>
        <translation>Nicht unterstützte Bootloader-CRC %1. Bitte den Support fragen!</translation>
    </message>
    <message>
        <source>Install size cannot be zero!</source>
        <translation>Die Größe der Installation kann nicht null sein!</translation>
    </message>
    <message>
        <source>Write failed at position %1 with size %2 on target %3</source>
        <translation>Schreiben fehlgeschlagen an Position %1 mit Größe %2 auf Ziel %3</translation>
    </message>
    <message>
        <source>Unexpected Install-Finish response</source>
        <translation>Unerwartete Antwort auf Install-Finish</translation>
    </message>
    <message>
        <source>Write failed for Install-Finish</source>
        <translation>Schreiben von Install-Finish fehlgeschlagen</translation>
    </message>
    <message>
        <source>Unexpected Install-Flash response</source>
        <translation>Unerwartete Antwort auf Install-Flash</translation>
    </message>
    <message>
        <source>No firmware updates available</source>
        <translation>Keine Firmware-Updates verfügbar</translation>
    </message>
    <message>
        <source>Invalid image address</source>
        <translation>Ungültige Adresse des Abbilds</translation>
    </message>
    <message>
        <source>Unexpected Install-Write response</source>
        <translation>Unerwartete Antwort auf Install-Write</translation>
    </message>
    <message>
        <source>The system names no data folder to keep backups in</source>
        <translation>Das System nennt keinen Datenordner für die Sicherungen</translation>
    </message>
    <message>
        <source>Cannot create %1</source>
        <translation>%1 kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>Cannot create %1: %2</source>
        <translation>%1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>%1 closed the connection at once: is this the gateway&apos;s serial bridge (port %2)?</source>
        <translation>%1 hat die Verbindung sofort geschlossen: ist das die serielle Brücke des Gateways (Port %2)?</translation>
    </message>
    <message>
        <source>%1 closed at once: is this the controller&apos;s serial device?</source>
        <translation>%1 wurde sofort geschlossen: ist das das serielle Gerät des Controllers?</translation>
    </message>
    <message>
        <source>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service</source>
        <translation>Die TLS-Verbindung zu %1 ist fehlgeschlagen: %2. %3 oder die Einstellung %4 in %5 fügt für einen privaten Dienst ein vertrauenswürdiges Zertifikat hinzu (eine PEM-Datei seiner CA)</translation>
    </message>
    <message>
        <source>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service (now &quot;%6&quot;)</source>
        <translation>Die TLS-Verbindung zu %1 ist fehlgeschlagen: %2. %3 oder die Einstellung %4 in %5 fügt für einen privaten Dienst ein vertrauenswürdiges Zertifikat hinzu (eine PEM-Datei seiner CA) (jetzt „%6“)</translation>
    </message>
    <message>
        <source>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service (now &quot;%6&quot;, from %7)</source>
        <translation>Die TLS-Verbindung zu %1 ist fehlgeschlagen: %2. %3 oder die Einstellung %4 in %5 fügt für einen privaten Dienst ein vertrauenswürdiges Zertifikat hinzu (eine PEM-Datei seiner CA) (jetzt „%6“, aus %7)</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; must not hold a user name or password</source>
        <translation>Die Adresse des Update-Dienstes „%1“ darf keinen Benutzernamen und kein Passwort enthalten</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; must not hold a user name or password (from %2)</source>
        <translation>Die Adresse des Update-Dienstes „%1“ darf keinen Benutzernamen und kein Passwort enthalten (aus %2)</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; is not an https address ending in &quot;/&quot;</source>
        <translation>Die Adresse des Update-Dienstes „%1“ ist keine https-Adresse, die auf „/“ endet</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; is not an https address ending in &quot;/&quot; (from %2)</source>
        <translation>Die Adresse des Update-Dienstes „%1“ ist keine https-Adresse, die auf „/“ endet (aus %2)</translation>
    </message>
    <message>
        <source>%1 bytes, the record says %2</source>
        <translation>%1 Bytes, laut Datensatz %2</translation>
    </message>
    <message>
        <source>its SHA-256 is not the one recorded</source>
        <translation>ihre SHA-256 ist nicht die aufgezeichnete</translation>
    </message>
    <message>
        <source>Image too large for the bootloader&apos;s place: %1 bytes from %2 reach %3, past the CRC words at %4</source>
        <translation>Das Abbild ist zu groß für den Platz des Bootloaders: %1 Bytes ab %2 reichen bis %3, über die CRC-Wörter bei %4 hinaus</translation>
    </message>
    <message>
        <source>Image too large for the controller&apos;s memory: %1 bytes from %2 reach %3, past the end of its external memory at %4</source>
        <translation>Das Abbild ist zu groß für den Speicher des Controllers: %1 Bytes ab %2 reichen bis %3, über das Ende seines externen Speichers bei %4 hinaus</translation>
    </message>
    <message>
        <source>Unexpected NVM_GET_ID response</source>
        <translation>Unerwartete Antwort auf NVM_GET_ID</translation>
    </message>
    <message>
        <source>The controller does not report the size of its external memory (NVM_GET_ID): a firmware image cannot be checked against it</source>
        <translation>Der Controller meldet die Größe seines externen Speichers nicht (NVM_GET_ID): ein Firmware-Abbild kann nicht daran geprüft werden</translation>
    </message>
    <message>
        <source>nested too deep</source>
        <translation>zu tief verschachtelt</translation>
    </message>
    <message>
        <source>The search cannot be sent: no network on this machine can carry a broadcast</source>
        <translation>Die Suche kann nicht gesendet werden: dieser Rechner hat kein Netz, in dem ein Gateway zu finden wäre.</translation>
    </message>
    <message>
        <source>The search cannot be sent: %1</source>
        <translation>Die Suche kann nicht gesendet werden: %1</translation>
    </message>
    <message>
        <source>Connection to %1 lost during the backup: nothing was written</source>
        <translation>Die Verbindung zu %1 ist während der Sicherung abgebrochen: es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>Connection to %1 lost before the restore began: nothing was changed</source>
        <translation>Die Verbindung zu %1 ist vor der Wiederherstellung abgebrochen: es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Connection to %1 lost during the restore: the controller was reset to factory defaults and holds only %2 of %3 bytes of the backup. Connect again and restore the backup once more</source>
        <translation>Die Verbindung zu %1 ist während der Wiederherstellung abgebrochen: der Controller wurde auf Werkseinstellungen zurückgesetzt und enthält nur %2 von %3 Bytes der Sicherung. Erneut verbinden und die Sicherung noch einmal zurückspielen.</translation>
    </message>
    <message>
        <source>No certificates can be read: %1</source>
        <translation>Es lassen sich keine Zertifikate lesen: %1</translation>
    </message>
    <message>
        <source>No certificates can be read from &quot;%1&quot;</source>
        <translation>Aus „%1“ lassen sich keine Zertifikate lesen</translation>
    </message>
    <message>
        <source>No certificates can be read: %1 (%2)</source>
        <translation>Es lassen sich keine Zertifikate lesen: %1 (%2)</translation>
    </message>
    <message>
        <source>No certificates can be read from &quot;%1&quot; (%2)</source>
        <translation>Aus „%1“ lassen sich keine Zertifikate lesen (%2)</translation>
    </message>
</context>
<context>
    <name>window</name>
    <message>
        <source>Die Sicherung &quot;%1&quot; zurückspielen?

Der Controller wird zuerst auf Werkseinstellungen zurückgesetzt: sein Z-Wave-Netz (HomeID %2, Anzahl Nodes: %3) geht verloren und wird durch die Sicherung ersetzt.</source>
        <translation>Die Sicherung &quot;%1&quot; zurückspielen?

Der Controller wird zuerst auf Werkseinstellungen zurückgesetzt: sein Z-Wave-Netz (HomeID %2, Anzahl Nodes: %3) geht verloren und wird durch die Sicherung ersetzt.</translation>
    </message>
    <message>
        <source>Die Sicherung enthält das Netz %1 mit %2 Nodes.</source>
        <translation>Die Sicherung enthält das Netz %1 mit %2 Nodes.</translation>
    </message>
    <message>
        <source>Die Sicherung stammt von HomeID %1 (Anzahl Nodes: %2, Firmware %3), gelesen am %4 UTC.</source>
        <translation>Die Sicherung stammt von HomeID %1 (Anzahl Nodes: %2, Firmware %3), gelesen am %4 UTC.</translation>
    </message>
    <message>
        <source> Sie ist von einem anderen Netz als dem des Controllers: er übernimmt das Netz der Sicherung (HomeID %1).</source>
        <translation> Sie ist von einem anderen Netz als dem des Controllers: er übernimmt das Netz der Sicherung (HomeID %1).</translation>
    </message>
    <message>
        <source>Die Wiederherstellung läuft noch%1. Wird sie jetzt abgebrochen, bleibt der Controller auf Werkseinstellungen zurückgesetzt und nur teilweise wiederhergestellt (%2 von %3 Bytes geschrieben).

Trotzdem abbrechen?</source>
        <translation>Die Wiederherstellung läuft noch%1. Wird sie jetzt abgebrochen, bleibt der Controller auf Werkseinstellungen zurückgesetzt und nur teilweise wiederhergestellt (%2 von %3 Bytes geschrieben).

Trotzdem abbrechen?</translation>
    </message>
    <message>
        <source>Fertig!</source>
        <translation>Fertig!</translation>
    </message>
    <message>
        <source>Den Controller auf Werkseinstellungen zurücksetzen?

Dabei geht sein Z-Wave-Netz verloren (HomeID %1, Anzahl Nodes: %2). Das kann nicht rückgängig gemacht werden.</source>
        <translation>Den Controller auf Werkseinstellungen zurücksetzen?

Dabei geht sein Z-Wave-Netz verloren (HomeID %1, Anzahl Nodes: %2). Das kann nicht rückgängig gemacht werden.</translation>
    </message>
    <message>
        <source> (etwa %1 s)</source>
        <translation> (etwa %1 s)</translation>
    </message>
    <message>
        <source>Fertig! Bitte das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!</source>
        <translation>Fertig! Bitte das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!</translation>
    </message>
    <message>
        <source>Fertig! Bitte jetzt das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!</source>
        <translation>Fertig! Bitte jetzt das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!</translation>
    </message>
    <message>
        <source>

Sicherung des Controller-Speichers: %1</source>
        <translation>

Sicherung des Controller-Speichers: %1</translation>
    </message>
    <message>
        <source>Der Controller flasht noch%1: das Gateway bis dahin nicht von der Stromversorgung trennen!</source>
        <translation>Der Controller flasht noch%1: das Gateway bis dahin nicht von der Stromversorgung trennen!</translation>
    </message>
    <message>
        <source>Das Updaten des Bootloaders/Firmware geschieht auf eigene Gefahr. Die Konfiguration vom Gateway kann verloren gehen oder es kann komplett unbenutzbar sein und muss repariert werden! Einverstanden?</source>
        <translation>Das Updaten des Bootloaders/Firmware geschieht auf eigene Gefahr. Die Konfiguration vom Gateway kann verloren gehen oder es kann komplett unbenutzbar sein und muss repariert werden! Einverstanden?</translation>
    </message>
    <message>
        <source>Der Controller meldet jetzt das Netz %1 mit %2 Nodes, wie die Sicherung es enthält.</source>
        <translation>Der Controller meldet jetzt das Netz %1 mit %2 Nodes, wie die Sicherung es enthält.</translation>
    </message>
    <message>
        <source>sekundärer</source>
        <translation>sekundärer</translation>
    </message>
    <message>
        <source>primärer</source>
        <translation>primärer</translation>
    </message>
    <message>
        <source>Der Speicher wurde geschrieben und zurückgelesen, aber der Controller meldet jetzt das Netz %1 mit %2 Nodes (er ist Node %3, %4 Controller), die Sicherung enthält das Netz %5 mit %6 Nodes (Node %7, %8 Controller). Seine Firmware liest das Format der Sicherung womöglich nicht.</source>
        <translation>Der Speicher wurde geschrieben und zurückgelesen, aber der Controller meldet jetzt das Netz %1 mit %2 Nodes (er ist Node %3, %4 Controller), die Sicherung enthält das Netz %5 mit %6 Nodes (Node %7, %8 Controller). Seine Firmware liest das Format der Sicherung womöglich nicht.</translation>
    </message>
    <message>
        <source>Der Speicher wurde geschrieben und zurückgelesen, aber der Controller hat %1 s nach seinem Neustart nicht geantwortet: sein Netz konnte nicht geprüft werden. Trennen Sie ihn kurz vom Strom, verbinden Sie erneut und vergleichen Sie HomeID und Anzahl Nodes mit der Sicherung (brennholt-cli inspect %2).</source>
        <translation>Der Speicher wurde geschrieben und zurückgelesen, aber der Controller hat %1 s nach seinem Neustart nicht geantwortet: sein Netz konnte nicht geprüft werden. Trennen Sie ihn kurz vom Strom, verbinden Sie erneut und vergleichen Sie HomeID und Anzahl Nodes mit der Sicherung (brennholt-cli inspect %2).</translation>
    </message>
    <message>
        <source>Die Sicherung enthält kein Netz, das dieses Programm liest: das Netz des Controllers wurde nicht verglichen.</source>
        <translation>Die Sicherung enthält kein Netz, das dieses Programm liest: das Netz des Controllers wurde nicht verglichen.</translation>
    </message>
    <message>
        <source>der Speicher eines Bridge-Controllers im Format des SDK %1</source>
        <translation>der Speicher eines Bridge-Controllers im Format des SDK %1</translation>
    </message>
    <message>
        <source>der Speicher eines statischen Controllers im Format des SDK %1</source>
        <translation>der Speicher eines statischen Controllers im Format des SDK %1</translation>
    </message>
    <message>
        <source>das Format des SDK %1 (Bridge-Controller)</source>
        <translation>das Format des SDK %1 (Bridge-Controller)</translation>
    </message>
    <message>
        <source>das Format des SDK %1 (statischer Controller)</source>
        <translation>das Format des SDK %1 (statischer Controller)</translation>
    </message>
    <message>
        <source>Die Sicherung ist %1</source>
        <translation>Die Sicherung ist %1</translation>
    </message>
    <message>
        <source>Das Format der Sicherung ist keines der bekannten</source>
        <translation>Das Format der Sicherung ist keines der bekannten</translation>
    </message>
    <message>
        <source>die Firmware dieses Controllers (%1) schreibt %2</source>
        <translation>die Firmware dieses Controllers (%1) schreibt %2</translation>
    </message>
    <message>
        <source>der Speicher dieses Controllers ist im Format %1; seine Firmware (%2) nennt keines</source>
        <translation>der Speicher dieses Controllers ist im Format %1; seine Firmware (%2) nennt keines</translation>
    </message>
    <message>
        <source>welches Format dieser Controller schreibt, ist nicht zu erkennen (%1; %2)</source>
        <translation>welches Format dieser Controller schreibt, ist nicht zu erkennen (%1; %2)</translation>
    </message>
    <message>
        <source>%1; doch Speicher und Firmware dieses Controllers widersprechen sich: der Speicher ist im Format %2, die Firmware (%3) schreibt %4.</source>
        <translation>%1; doch Speicher und Firmware dieses Controllers widersprechen sich: der Speicher ist im Format %2, die Firmware (%3) schreibt %4.</translation>
    </message>
    <message>
        <source>Unverändert geschrieben, liest die Firmware den Speicher womöglich nicht: der Controller startet dann mit einer neuen HomeID, und alle Nodes sind verloren.</source>
        <translation>Unverändert geschrieben, liest die Firmware den Speicher womöglich nicht: der Controller startet dann mit einer neuen HomeID, und alle Nodes sind verloren.</translation>
    </message>
</context>
</TS>
