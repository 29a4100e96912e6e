<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>TfrmAPICaps</name>
    <message>
        <source>Fähigkeiten</source>
        <translation>Capabilities</translation>
    </message>
</context>
<context>
    <name>TfrmDebug</name>
    <message>
        <source>Debug</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>Simulate Bootloader/Firmware Install</source>
        <translation>Simulate Bootloader/Firmware Install</translation>
    </message>
    <message>
        <source>Disable Bootloader/Firmware Filter</source>
        <translation>Disable Bootloader/Firmware Filter</translation>
    </message>
    <message>
        <source>Disable bootloader CRC lock</source>
        <translation>Disable bootloader CRC lock</translation>
    </message>
    <message>
        <source>Retries</source>
        <translation>Retries</translation>
    </message>
    <message>
        <source>Verify restore</source>
        <translation>Verify restore</translation>
    </message>
    <message>
        <source>Einstellungen...</source>
        <translation>Settings...</translation>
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
        <translation>Connect</translation>
    </message>
    <message>
        <source>Suchen</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Aktuelle HomeID:</source>
        <translation>Current home ID:</translation>
    </message>
    <message>
        <source>########</source>
        <translation>########</translation>
    </message>
    <message>
        <source>Anzahl Nodes:</source>
        <translation>Node count:</translation>
    </message>
    <message>
        <source>Protokoll Version:</source>
        <translation>Protocol version:</translation>
    </message>
    <message>
        <source>Firmware Version:</source>
        <translation>Firmware version:</translation>
    </message>
    <message>
        <source>API Version:</source>
        <translation>API version:</translation>
    </message>
    <message>
        <source>Chip:</source>
        <translation>Chip:</translation>
    </message>
    <message>
        <source>Hersteller:</source>
        <translation>Manufacturer:</translation>
    </message>
    <message>
        <source>Produkt:</source>
        <translation>Product:</translation>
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
        <translation>API capabilities:</translation>
    </message>
    <message>
        <source>Zeigen</source>
        <translation>Show</translation>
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
        <translation>Progress:</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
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
        <translation>Install</translation>
    </message>
    <message>
        <source>Nur für das LAN Gateway verfügbar</source>
        <translation>Only available for the LAN gateway</translation>
    </message>
    <message>
        <source>Einstellungen...</source>
        <translation>Settings...</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>Bitte die Adresse des Gateways eingeben</source>
        <translation>Please enter the gateway&apos;s address</translation>
    </message>
    <message>
        <source>Bitte das serielle Gerät des USB-Sticks wählen</source>
        <translation>Please choose the USB stick&apos;s serial device</translation>
    </message>
    <message>
        <source>Trennen</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Kein Gateway gefunden</source>
        <translation>No gateway found</translation>
    </message>
    <message>
        <source>Restarting...</source>
        <translation>Restarting...</translation>
    </message>
    <message>
        <source>Prüfe... %1/%2</source>
        <translation>Verifying... %1/%2</translation>
    </message>
    <message>
        <source>Gateway nicht ausschalten!</source>
        <translation>Do not power off the gateway!</translation>
    </message>
    <message>
        <source>Fertig! Die Sicherung liegt in %1, ihr Datensatz daneben.</source>
        <translation>Done. The backup is in %1, its record beside it.</translation>
    </message>
    <message>
        <source>

Die Sicherung vorher liegt in %1.</source>
        <translation>

The backup made first is in %1.</translation>
    </message>
    <message>
        <source>

Die Sicherung enthält %1 Bytes Netzspeicher; sie wird mit 0xFF auf die %2 Bytes des Controllers aufgefüllt.</source>
        <translation>

The backup holds %1 bytes of network memory; it is padded with 0xFF to the controller&apos;s %2 bytes.</translation>
    </message>
    <message>
        <source>Umwandeln und zurückspielen</source>
        <translation>Convert and restore</translation>
    </message>
    <message>
        <source>

Es wurde nichts geändert: welches Format zu schreiben ist, lässt sich nicht sagen.</source>
        <translation>

Nothing was changed: which layout to write cannot be told.</translation>
    </message>
    <message>
        <source>Erst sichern</source>
        <translation>Back up first</translation>
    </message>
    <message>
        <source>

Die Verbindung ist getrennt, der Controller startet neu. „Verbinden“ zeigt ihn, wie er jetzt ist.</source>
        <translation>

The connection is closed and the controller restarts. &quot;Connect&quot; shows it as it is now.</translation>
    </message>
    <message>
        <source>Die Sicherung %1 passt nicht mehr zu ihrem Datensatz (%2): sie wurde nach dem Sichern verändert.

Trotzdem wiederherstellen?</source>
        <translation>The backup %1 no longer matches its record (%2): it was changed after it was made.

Restore it anyway?</translation>
    </message>
    <message>
        <source>Die Firmware ist auf dem neuesten Stand: der Update-Dienst bietet nichts Neueres an.</source>
        <translation>The firmware is up to date: the update service offers nothing newer.</translation>
    </message>
    <message>
        <source>Nothing was selected for install!</source>
        <translation>Nothing was selected for install!</translation>
    </message>
    <message>
        <source>„%1“ ersetzt die Firmware %2 des Controllers. Vorher wird sein Speicher in %3 gesichert.

</source>
        <translation>&quot;%1&quot; replaces the controller&apos;s firmware %2. First its memory is backed up into %3.

</translation>
    </message>
    <message>
        <source>Bestätigen</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Backup abgebrochen: es wurde nichts geschrieben.</source>
        <translation>Backup cancelled: nothing was written.</translation>
    </message>
    <message>
        <source>Extras</source>
        <translation>More</translation>
    </message>
    <message>
        <source>Firmware aus Datei...</source>
        <translation>Firmware from file...</translation>
    </message>
    <message>
        <source>Es ist kein Update-Dienst eingestellt. Seine Adresse trägt man unter „Extras“, „Einstellungen...“ ein.</source>
        <translation>No update service is set. Its address goes under “More”, “Settings...”.</translation>
    </message>
</context>
<context>
    <name>TfrmSearch</name>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Suche Z-Wave Gateway...</source>
        <translation>Searching for Z-Wave gateways...</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TfrmSettings</name>
    <message>
        <source>Einstellungen</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Update-Dienst:</source>
        <translation>Update service:</translation>
    </message>
    <message>
        <source>Weitere CA-Zertifikate (PEM):</source>
        <translation>Further CA certificates (PEM):</translation>
    </message>
    <message>
        <source>Gespeichert in %1</source>
        <translation>Saved in %1</translation>
    </message>
    <message>
        <source>Die Adresse des Update-Dienstes ist nicht verwendbar: %1</source>
        <translation>The update service&apos;s address cannot be used: %1</translation>
    </message>
    <message>
        <source>%1 kann nicht geschrieben werden.</source>
        <translation>%1 cannot be written.</translation>
    </message>
    <message>
        <source>keiner</source>
        <translation>none</translation>
    </message>
    <message>
        <source>gesetzt</source>
        <translation>set</translation>
    </message>
    <message>
        <source>In Kraft: %1, aus der Umgebungsvariablen %2. Sie geht vor: was hier gespeichert wird, gilt erst, wenn sie nicht mehr gesetzt ist.</source>
        <translation>In force: %1, from the environment variable %2. It takes precedence: what is saved here counts only once it is no longer set.</translation>
    </message>
    <message>
        <source>In Kraft: %1, aus %2.</source>
        <translation>In force: %1, from %2.</translation>
    </message>
    <message>
        <source>In Kraft: %1, eingebaut.</source>
        <translation>In force: %1, built in.</translation>
    </message>
    <message>
        <source>Suchcode:</source>
        <translation>Search code:</translation>
    </message>
    <message>
        <source>Die Zertifikatsdatei ist nicht verwendbar: %1</source>
        <translation>The certificate file cannot be used: %1</translation>
    </message>
    <message>
        <source>Der Suchcode muss aus sechs druckbaren Zeichen bestehen.</source>
        <translation>The search code must be six printable characters.</translation>
    </message>
    <message>
        <source>„%1“</source>
        <translation>“%1”</translation>
    </message>
</context>
<context>
    <name>TfrmWait</name>
    <message>
        <source>Warte auf Z-Wave Gateway...</source>
        <translation>Waiting for the Z-Wave gateway...</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>core</name>
    <message>
        <source>Operation cancelled: the program is closing</source>
        <translation>Operation cancelled: the program is closing</translation>
    </message>
    <message>
        <source>Waiting for response timed out</source>
        <translation>Waiting for response timed out</translation>
    </message>
    <message>
        <source>Connection lost</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>Serial device %1 does not exist. Serial devices on this system: none found</source>
        <translation>Serial device %1 does not exist. Serial devices on this system: none found</translation>
    </message>
    <message>
        <source>Serial device %1 does not exist. Serial devices on this system: %2</source>
        <translation>Serial device %1 does not exist. Serial devices on this system: %2</translation>
    </message>
    <message>
        <source>Serial device %1 cannot be opened: permission denied. Your user must be in the group &quot;%2&quot; that owns it: run &quot;sudo usermod -aG %2 $USER&quot;, then log out and in again</source>
        <translation>Serial device %1 cannot be opened: permission denied. Your user must be in the group &quot;%2&quot; that owns it: run &quot;sudo usermod -aG %2 $USER&quot;, then log out and in again</translation>
    </message>
    <message>
        <source>Serial device %1 cannot be opened: it is in use by another program (%2)</source>
        <translation>Serial device %1 cannot be opened: it is in use by another program (%2)</translation>
    </message>
    <message>
        <source>%1 is not a serial device</source>
        <translation>%1 is not a serial device</translation>
    </message>
    <message>
        <source>Serial device %1 cannot be opened: %2</source>
        <translation>Serial device %1 cannot be opened: %2</translation>
    </message>
    <message>
        <source>Serial port is not open</source>
        <translation>Serial port is not open</translation>
    </message>
    <message>
        <source>Cannot read the settings: %1</source>
        <translation>Cannot read the settings: %1</translation>
    </message>
    <message>
        <source>Connect timed out</source>
        <translation>Connect timed out</translation>
    </message>
    <message>
        <source>Connection closed</source>
        <translation>Connection closed</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Not Connected</translation>
    </message>
    <message>
        <source>Unexpected SetTimeouts response</source>
        <translation>Unexpected SetTimeouts response</translation>
    </message>
    <message>
        <source>Unexpected ReadVersion response</source>
        <translation>Unexpected ReadVersion response</translation>
    </message>
    <message>
        <source>Unexpected ReadVersionEx response</source>
        <translation>Unexpected ReadVersionEx response</translation>
    </message>
    <message>
        <source>Unexpected ReadHomeID response</source>
        <translation>Unexpected ReadHomeID response</translation>
    </message>
    <message>
        <source>Unexpected ReadCapabilities response</source>
        <translation>Unexpected ReadCapabilities response</translation>
    </message>
    <message>
        <source>Unexpected UUID response</source>
        <translation>Unexpected UUID response</translation>
    </message>
    <message>
        <source>Unexpected UUID request</source>
        <translation>Unexpected UUID request</translation>
    </message>
    <message>
        <source>Unexpected ReadCRCs response</source>
        <translation>Unexpected ReadCRCs response</translation>
    </message>
    <message>
        <source>Reading CRC is not supported!<byte value="xd"/>
Is this really a Z-Wave Plus gateway?</source>
        <translation>Reading CRC is not supported!<byte value="xd"/>
Is this really a Z-Wave Plus gateway?</translation>
    </message>
    <message>
        <source>%1 exists</source>
        <translation>%1 exists</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>Not a regular file: %1</source>
        <translation>Not a regular file: %1</translation>
    </message>
    <message>
        <source>Unexpected home ID &quot;%1&quot;</source>
        <translation>Unexpected home ID &quot;%1&quot;</translation>
    </message>
    <message>
        <source>The backup record has no &quot;%1&quot;</source>
        <translation>The backup record has no &quot;%1&quot;</translation>
    </message>
    <message>
        <source>The backup record&apos;s &quot;%1&quot; is not a whole number from %2 to %3</source>
        <translation>The backup record&apos;s &quot;%1&quot; is not a whole number from %2 to %3</translation>
    </message>
    <message>
        <source>The backup record is not a JSON object</source>
        <translation>The backup record is not a JSON object</translation>
    </message>
    <message>
        <source>The backup record has format %1; this program reads up to %2</source>
        <translation>The backup record has format %1; this program reads up to %2</translation>
    </message>
    <message>
        <source>The backup record&apos;s &quot;time&quot; is not a time</source>
        <translation>The backup record&apos;s &quot;time&quot; is not a time</translation>
    </message>
    <message>
        <source>The backup record&apos;s &quot;sha256&quot; is not 64 hex digits</source>
        <translation>The backup record&apos;s &quot;sha256&quot; is not 64 hex digits</translation>
    </message>
    <message>
        <source>The backup&apos;s record cannot be read: %1</source>
        <translation>The backup&apos;s record cannot be read: %1</translation>
    </message>
    <message>
        <source>The backup does not match its record: it was changed or damaged</source>
        <translation>The backup does not match its record: it was changed or damaged</translation>
    </message>
    <message>
        <source>Cannot open device for backup!</source>
        <translation>Cannot open device for backup!</translation>
    </message>
    <message>
        <source>Unexpected Restore-Defaults response</source>
        <translation>Unexpected Restore-Defaults response</translation>
    </message>
    <message>
        <source>Unexpected Restore-Write response</source>
        <translation>Unexpected Restore-Write response</translation>
    </message>
    <message>
        <source>Unexpected Restore-Read response</source>
        <translation>Unexpected Restore-Read response</translation>
    </message>
    <message>
        <source>Backup/Restore is not supported!<byte value="xd"/>
A firmware upgrade might be required.</source>
        <translation>Backup/Restore is not supported!<byte value="xd"/>
A firmware upgrade might be required.</translation>
    </message>
    <message>
        <source>Unexpected Backup-Open response</source>
        <translation>Unexpected Backup-Open response</translation>
    </message>
    <message>
        <source>Backup size cannot be zero!</source>
        <translation>Backup size cannot be zero!</translation>
    </message>
    <message>
        <source>Unexpected Backup-Read response</source>
        <translation>Unexpected Backup-Read response</translation>
    </message>
    <message>
        <source>Unexpected Backup-Close response</source>
        <translation>Unexpected Backup-Close response</translation>
    </message>
    <message>
        <source>Finishing Backup failed. Please discard this backup!</source>
        <translation>Finishing Backup failed. Please discard this backup!</translation>
    </message>
    <message>
        <source>Unexpected Restore-Open response</source>
        <translation>Unexpected Restore-Open response</translation>
    </message>
    <message>
        <source>Unexpected Restore-Close response</source>
        <translation>Unexpected Restore-Close response</translation>
    </message>
    <message>
        <source>The backup holds %1 bytes, but the controller&apos;s memory holds %2 bytes. Nothing was changed.</source>
        <translation>The backup holds %1 bytes, but the controller&apos;s memory holds %2 bytes. Nothing was changed.</translation>
    </message>
    <message>
        <source>Restore verification failed at offset 0x%1</source>
        <translation>Restore verification failed at offset 0x%1</translation>
    </message>
    <message>
        <source>Reset stopped: the controller may already be reset to factory defaults, but it was not restarted</source>
        <translation>Reset stopped: the controller may already be reset to factory defaults, but it was not restarted</translation>
    </message>
    <message>
        <source>Restore stopped: the controller was reset to factory defaults and all %1 bytes were written back, but the restore was not closed and the controller not restarted</source>
        <translation>Restore stopped: the controller was reset to factory defaults and all %1 bytes were written back, but the restore was not closed and the controller not restarted</translation>
    </message>
    <message>
        <source>Restore stopped: the controller was reset to factory defaults and only %1 of %2 bytes were written back</source>
        <translation>Restore stopped: the controller was reset to factory defaults and only %1 of %2 bytes were written back</translation>
    </message>
    <message>
        <source>Restore size cannot be zero!</source>
        <translation>Restore size cannot be zero!</translation>
    </message>
    <message>
        <source>Restore size cannot exceed 65535 bytes!</source>
        <translation>Restore size cannot exceed 65535 bytes!</translation>
    </message>
    <message>
        <source>The answer from %1 took too long (time-out)</source>
        <translation>The answer from %1 took too long (time-out)</translation>
    </message>
    <message>
        <source>The answer from %1 stalled (time-out)</source>
        <translation>The answer from %1 stalled (time-out)</translation>
    </message>
    <message>
        <source>No answer from %1 (time-out)</source>
        <translation>No answer from %1 (time-out)</translation>
    </message>
    <message>
        <source>Redirected away from the update service</source>
        <translation>Redirected away from the update service</translation>
    </message>
    <message>
        <source>The answer from %1 is too large</source>
        <translation>The answer from %1 is too large</translation>
    </message>
    <message>
        <source>Download failed (HTTP %1)</source>
        <translation>Download failed (HTTP %1)</translation>
    </message>
    <message>
        <source>The image from %1 came encoded (%2), which was not asked for</source>
        <translation>The image from %1 came encoded (%2), which was not asked for</translation>
    </message>
    <message>
        <source>The image from %1 came without its length, so it cannot be known to be whole</source>
        <translation>The image from %1 came without its length, so it cannot be known to be whole</translation>
    </message>
    <message>
        <source>The image from %1 was cut off</source>
        <translation>The image from %1 was cut off</translation>
    </message>
    <message>
        <source>Write failed: the controller refused a write (status %1)</source>
        <translation>Write failed: the controller refused a write (status %1)</translation>
    </message>
    <message>
        <source>Install stopped: the Install-Finish marker was sent but not confirmed; the controller may flash the new image when it next restarts</source>
        <translation>Install stopped: the Install-Finish marker was sent but not confirmed; the controller may flash the new image when it next restarts</translation>
    </message>
    <message>
        <source>Value &apos;%1&apos; not found</source>
        <translation>Value &apos;%1&apos; not found</translation>
    </message>
    <message>
        <source>Value &apos;%1&apos; is %2, not %3</source>
        <translation>Value &apos;%1&apos; is %2, not %3</translation>
    </message>
    <message>
        <source>Firmware version &quot;%1&quot; cannot be read</source>
        <translation>Firmware version &quot;%1&quot; cannot be read</translation>
    </message>
    <message>
        <source>Only ZW050x chips are supported!</source>
        <translation>Only ZW050x chips are supported!</translation>
    </message>
    <message>
        <source>Precheck failed: object</source>
        <translation>Precheck failed: object</translation>
    </message>
    <message>
        <source>Precheck failed: count</source>
        <translation>Precheck failed: count</translation>
    </message>
    <message>
        <source>Invalid type</source>
        <translation>Invalid type</translation>
    </message>
    <message>
        <source>Value &apos;sha256&apos; is not 64 hexadecimal digits</source>
        <translation>Value &apos;sha256&apos; is not 64 hexadecimal digits</translation>
    </message>
    <message>
        <source>Image does not match the update list</source>
        <translation>Image does not match the update list</translation>
    </message>
    <message>
        <source>Install is not supported!<byte value="xd"/>
Something is very wrong.</source>
        <translation>Install is not supported!<byte value="xd"/>
Something is very wrong.</translation>
    </message>
    <message>
        <source>Flash is not supported!<byte value="xd"/>
Firmware might be too old.</source>
        <translation>Flash is not supported!<byte value="xd"/>
Firmware might be too old.</translation>
    </message>
    <message>
        <source>Unsupported BootloaderCRC %1. Contact support!</source>
        <translation>Unsupported BootloaderCRC %1. Contact support!</translation>
    </message>
    <message>
        <source>Install size cannot be zero!</source>
        <translation>Install size cannot be zero!</translation>
    </message>
    <message>
        <source>Write failed at position %1 with size %2 on target %3</source>
        <translation>Write failed at position %1 with size %2 on target %3</translation>
    </message>
    <message>
        <source>Unexpected Install-Finish response</source>
        <translation>Unexpected Install-Finish response</translation>
    </message>
    <message>
        <source>Write failed for Install-Finish</source>
        <translation>Write failed for Install-Finish</translation>
    </message>
    <message>
        <source>Unexpected Install-Flash response</source>
        <translation>Unexpected Install-Flash response</translation>
    </message>
    <message>
        <source>No firmware updates available</source>
        <translation>No firmware updates available</translation>
    </message>
    <message>
        <source>Invalid image address</source>
        <translation>Invalid image address</translation>
    </message>
    <message>
        <source>Unexpected Install-Write response</source>
        <translation>Unexpected Install-Write response</translation>
    </message>
    <message>
        <source>The system names no data folder to keep backups in</source>
        <translation>The system names no data folder to keep backups in</translation>
    </message>
    <message>
        <source>Cannot create %1</source>
        <translation>Cannot create %1</translation>
    </message>
    <message>
        <source>Cannot create %1: %2</source>
        <translation>Cannot create %1: %2</translation>
    </message>
    <message>
        <source>%1 closed the connection at once: is this the gateway&apos;s serial bridge (port %2)?</source>
        <translation>%1 closed the connection at once: is this the gateway&apos;s serial bridge (port %2)?</translation>
    </message>
    <message>
        <source>%1 closed at once: is this the controller&apos;s serial device?</source>
        <translation>%1 closed at once: is this the controller&apos;s serial device?</translation>
    </message>
    <message>
        <source>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service</source>
        <translation>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service</translation>
    </message>
    <message>
        <source>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service (now &quot;%6&quot;)</source>
        <translation>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service (now &quot;%6&quot;)</translation>
    </message>
    <message>
        <source>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service (now &quot;%6&quot;, from %7)</source>
        <translation>TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a trusted certificate (a PEM file of its CA) for a private service (now &quot;%6&quot;, from %7)</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; must not hold a user name or password</source>
        <translation>Update service address &quot;%1&quot; must not hold a user name or password</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; must not hold a user name or password (from %2)</source>
        <translation>Update service address &quot;%1&quot; must not hold a user name or password (from %2)</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; is not an https address ending in &quot;/&quot;</source>
        <translation>Update service address &quot;%1&quot; is not an https address ending in &quot;/&quot;</translation>
    </message>
    <message>
        <source>Update service address &quot;%1&quot; is not an https address ending in &quot;/&quot; (from %2)</source>
        <translation>Update service address &quot;%1&quot; is not an https address ending in &quot;/&quot; (from %2)</translation>
    </message>
    <message>
        <source>%1 bytes, the record says %2</source>
        <translation>%1 bytes, the record says %2</translation>
    </message>
    <message>
        <source>its SHA-256 is not the one recorded</source>
        <translation>its SHA-256 is not the one recorded</translation>
    </message>
    <message>
        <source>Image too large for the bootloader&apos;s place: %1 bytes from %2 reach %3, past the CRC words at %4</source>
        <translation>Image too large for the bootloader&apos;s place: %1 bytes from %2 reach %3, past the CRC words at %4</translation>
    </message>
    <message>
        <source>Image too large for the controller&apos;s memory: %1 bytes from %2 reach %3, past the end of its external memory at %4</source>
        <translation>Image too large for the controller&apos;s memory: %1 bytes from %2 reach %3, past the end of its external memory at %4</translation>
    </message>
    <message>
        <source>Unexpected NVM_GET_ID response</source>
        <translation>Unexpected NVM_GET_ID response</translation>
    </message>
    <message>
        <source>The controller does not report the size of its external memory (NVM_GET_ID): a firmware image cannot be checked against it</source>
        <translation>The controller does not report the size of its external memory (NVM_GET_ID): a firmware image cannot be checked against it</translation>
    </message>
    <message>
        <source>nested too deep</source>
        <translation>nested too deep</translation>
    </message>
    <message>
        <source>The search cannot be sent: no network on this machine can carry a broadcast</source>
        <translation>The search cannot be sent: no network on this machine can carry a broadcast</translation>
    </message>
    <message>
        <source>The search cannot be sent: %1</source>
        <translation>The search cannot be sent: %1</translation>
    </message>
    <message>
        <source>Connection to %1 lost during the backup: nothing was written</source>
        <translation>Connection to %1 lost during the backup: nothing was written.</translation>
    </message>
    <message>
        <source>Connection to %1 lost before the restore began: nothing was changed</source>
        <translation>Connection to %1 lost before the restore began: nothing was changed.</translation>
    </message>
    <message>
        <source>Connection to %1 lost during the restore: the controller was reset to factory defaults and holds only %2 of %3 bytes of the backup. Connect again and restore the backup once more</source>
        <translation>Connection to %1 lost during the restore: the controller was reset to factory defaults and holds only %2 of %3 bytes of the backup. Connect again and restore the backup once more.</translation>
    </message>
    <message>
        <source>No certificates can be read: %1</source>
        <translation>No certificates can be read: %1</translation>
    </message>
    <message>
        <source>No certificates can be read from &quot;%1&quot;</source>
        <translation>No certificates can be read from &quot;%1&quot;</translation>
    </message>
    <message>
        <source>No certificates can be read: %1 (%2)</source>
        <translation>No certificates can be read: %1 (%2)</translation>
    </message>
    <message>
        <source>No certificates can be read from &quot;%1&quot; (%2)</source>
        <translation>No certificates can be read from &quot;%1&quot; (%2)</translation>
    </message>
</context>
<context>
    <name>window</name>
    <message>
        <source>Die Sicherung &quot;%1&quot; zurückspielen?

Der Controller wird zuerst auf Werkseinstellungen zurückgesetzt: sein Z-Wave-Netz (HomeID %2, Anzahl Nodes: %3) geht verloren und wird durch die Sicherung ersetzt.</source>
        <translation>Restore the backup &quot;%1&quot;?

The controller is reset to factory defaults first: its Z-Wave network (home ID %2, node count %3) is lost and replaced by the backup&apos;s.</translation>
    </message>
    <message>
        <source>Die Sicherung enthält das Netz %1 mit %2 Nodes.</source>
        <translation>The backup holds the network %1 with %2 nodes.</translation>
    </message>
    <message>
        <source>Die Sicherung stammt von HomeID %1 (Anzahl Nodes: %2, Firmware %3), gelesen am %4 UTC.</source>
        <translation>The backup is of home ID %1 (node count %2, firmware %3), read %4 UTC.</translation>
    </message>
    <message>
        <source> Sie ist von einem anderen Netz als dem des Controllers: er übernimmt das Netz der Sicherung (HomeID %1).</source>
        <translation> It is of another network than the controller&apos;s: the controller takes over the backup&apos;s network (home ID %1).</translation>
    </message>
    <message>
        <source>Die Wiederherstellung läuft noch%1. Wird sie jetzt abgebrochen, bleibt der Controller auf Werkseinstellungen zurückgesetzt und nur teilweise wiederhergestellt (%2 von %3 Bytes geschrieben).

Trotzdem abbrechen?</source>
        <translation>The restore is still running%1. Stopped now, the controller stays reset to factory defaults and only partly restored (%2 of %3 bytes written).

Stop it anyway?</translation>
    </message>
    <message>
        <source>Fertig!</source>
        <translation>Done.</translation>
    </message>
    <message>
        <source>Den Controller auf Werkseinstellungen zurücksetzen?

Dabei geht sein Z-Wave-Netz verloren (HomeID %1, Anzahl Nodes: %2). Das kann nicht rückgängig gemacht werden.</source>
        <translation>Reset the controller to factory defaults?

Its Z-Wave network is lost with it (home ID %1, node count %2). This cannot be undone.</translation>
    </message>
    <message>
        <source> (etwa %1 s)</source>
        <translation> (about %1 s)</translation>
    </message>
    <message>
        <source>Fertig! Bitte das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!</source>
        <translation>Done. Please disconnect the gateway from its power supply for a moment. After the restart, connect again and search for updates.</translation>
    </message>
    <message>
        <source>Fertig! Bitte jetzt das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!</source>
        <translation>Done. Please disconnect the gateway from its power supply for a moment now. After the restart, connect again and search for updates.</translation>
    </message>
    <message>
        <source>

Sicherung des Controller-Speichers: %1</source>
        <translation>

Backup of the controller&apos;s memory: %1</translation>
    </message>
    <message>
        <source>Der Controller flasht noch%1: das Gateway bis dahin nicht von der Stromversorgung trennen!</source>
        <translation>The controller is still flashing%1: do not power off the gateway until then!</translation>
    </message>
    <message>
        <source>Das Updaten des Bootloaders/Firmware geschieht auf eigene Gefahr. Die Konfiguration vom Gateway kann verloren gehen oder es kann komplett unbenutzbar sein und muss repariert werden! Einverstanden?</source>
        <translation>Updating the bootloader or firmware is at your own risk. The gateway&apos;s configuration can be lost, or the gateway can become unusable and need repair. Go ahead?</translation>
    </message>
    <message>
        <source>Der Controller meldet jetzt das Netz %1 mit %2 Nodes, wie die Sicherung es enthält.</source>
        <translation>The controller now reports network %1 with %2 nodes, as the backup holds.</translation>
    </message>
    <message>
        <source>sekundärer</source>
        <translation>secondary</translation>
    </message>
    <message>
        <source>primärer</source>
        <translation>primary</translation>
    </message>
    <message>
        <source>Der Speicher wurde geschrieben und zurückgelesen, aber der Controller meldet jetzt das Netz %1 mit %2 Nodes (er ist Node %3, %4 Controller), die Sicherung enthält das Netz %5 mit %6 Nodes (Node %7, %8 Controller). Seine Firmware liest das Format der Sicherung womöglich nicht.</source>
        <translation>The memory was written and read back, but the controller now reports network %1 with %2 nodes (it is node %3, a %4 controller), while the backup holds network %5 with %6 nodes (node %7, a %8 controller). Its firmware may not read the backup&apos;s layout.</translation>
    </message>
    <message>
        <source>Der Speicher wurde geschrieben und zurückgelesen, aber der Controller hat %1 s nach seinem Neustart nicht geantwortet: sein Netz konnte nicht geprüft werden. Trennen Sie ihn kurz vom Strom, verbinden Sie erneut und vergleichen Sie HomeID und Anzahl Nodes mit der Sicherung (brennholt-cli inspect %2).</source>
        <translation>The memory was written and read back, but the controller did not answer within %1 s of its restart, so its network could not be checked. Power-cycle it, connect again and compare its home ID and node count with the backup (brennholt-cli inspect %2).</translation>
    </message>
    <message>
        <source>Die Sicherung enthält kein Netz, das dieses Programm liest: das Netz des Controllers wurde nicht verglichen.</source>
        <translation>The backup holds no network this program reads, so the controller&apos;s network was not compared with it.</translation>
    </message>
    <message>
        <source>der Speicher eines Bridge-Controllers im Format des SDK %1</source>
        <translation>a bridge controller&apos;s memory in the SDK %1 layout</translation>
    </message>
    <message>
        <source>der Speicher eines statischen Controllers im Format des SDK %1</source>
        <translation>a static controller&apos;s memory in the SDK %1 layout</translation>
    </message>
    <message>
        <source>das Format des SDK %1 (Bridge-Controller)</source>
        <translation>the SDK %1 layout of a bridge controller</translation>
    </message>
    <message>
        <source>das Format des SDK %1 (statischer Controller)</source>
        <translation>the SDK %1 layout of a static controller</translation>
    </message>
    <message>
        <source>Die Sicherung ist %1</source>
        <translation>The backup is %1</translation>
    </message>
    <message>
        <source>Das Format der Sicherung ist keines der bekannten</source>
        <translation>The backup&apos;s layout is none this program knows</translation>
    </message>
    <message>
        <source>die Firmware dieses Controllers (%1) schreibt %2</source>
        <translation>this controller&apos;s firmware (%1) writes %2</translation>
    </message>
    <message>
        <source>der Speicher dieses Controllers ist im Format %1; seine Firmware (%2) nennt keines</source>
        <translation>this controller&apos;s memory is in %1; its firmware (%2) names none</translation>
    </message>
    <message>
        <source>welches Format dieser Controller schreibt, ist nicht zu erkennen (%1; %2)</source>
        <translation>which layout this controller writes cannot be told (%1; %2)</translation>
    </message>
    <message>
        <source>%1; doch Speicher und Firmware dieses Controllers widersprechen sich: der Speicher ist im Format %2, die Firmware (%3) schreibt %4.</source>
        <translation>%1; but this controller&apos;s memory and firmware disagree: its memory is in %2, its firmware (%3) writes %4.</translation>
    </message>
    <message>
        <source>Unverändert geschrieben, liest die Firmware den Speicher womöglich nicht: der Controller startet dann mit einer neuen HomeID, und alle Nodes sind verloren.</source>
        <translation>Written as it is, the firmware may not read the memory: the controller then starts with a new home ID and every node lost.</translation>
    </message>
</context>
</TS>
