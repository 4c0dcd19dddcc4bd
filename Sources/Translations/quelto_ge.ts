<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QueltoHelper</name>
    <message>
        <source>Initializing</source>
        <translation>Initialisierung</translation>
    </message>
    <message>
        <source>Hardware Error</source>
        <translation>Hardwarefehler</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Waiting To Record</source>
        <translation>Warten auf Messbeginn</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Pausiert</translation>
    </message>
    <message>
        <source>Low Battery</source>
        <translation>Batterie leer</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Nicht angeschlossen</translation>
    </message>
    <message>
        <source>Unknown Device State</source>
        <translation>Unbekannter Gerätestatus</translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>DialogActiveTask</name>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Failed.</source>
        <translation>Fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Upload done</source>
        <translation>Hochladen abgeschlossen</translation>
    </message>
    <message>
        <source>Speed: </source>
        <translation>Geschwindigkeit: </translation>
    </message>
    <message>
        <source>Upload failed</source>
        <translation>Hochladen fehlgeschlagen</translation>
    </message>
    <message>
        <source>The device keeps its data: nothing was deleted on it. Connect the device and try again.</source>
        <translation>Das Gerät behält seine Daten: darauf wurde nichts gelöscht. Verbinden Sie das Gerät und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Uploading</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Waiting for the device</source>
        <translation>Warten auf das Gerät</translation>
    </message>
    <message>
        <source>No data from the device for %1 s. It will be asked again.</source>
        <translation>Seit %1 s keine Daten vom Gerät. Es wird erneut angefragt.</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Abgeschlossen</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Bitte warten...</translation>
    </message>
</context>
<context>
    <name>DialogFunctionExplanation</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>FirstStart</name>
    <message>
        <source>Welcome to Quelto MERLA</source>
        <translation>Willkommen bei Quelto MERLA</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>First Steps</source>
        <translation>Erste Schritte</translation>
    </message>
    <message>
        <source>Quelto MERLA records the activity of persons wearing a kit of sensors. Set up your kits, start a measurement and look at the results once the data is uploaded.</source>
        <translation>Quelto MERLA zeichnet die Aktivität von Personen auf, die ein Sensorkit tragen. Richten Sie Ihre Kits ein, starten Sie eine Messung und sehen Sie sich die Ergebnisse an, sobald die Daten hochgeladen sind.</translation>
    </message>
    <message>
        <source>Sample Data</source>
        <translation>Beispieldaten</translation>
    </message>
    <message>
        <source>To quickly have an impression on how Quelto MERLA works, we provide sample data of real soldier measurements to be imported and visualized. You always can delete this data later on.</source>
        <translation>Um schnell einen Eindruck davon zu bekommen, wie Quelto MERLA arbeitet, stellen wir Beispieldaten echter Soldatenmessungen zum Importieren und Anzeigen bereit. Sie können diese Daten später jederzeit löschen.</translation>
    </message>
    <message>
        <source>Import sample data</source>
        <translation>Beispieldaten importieren</translation>
    </message>
    <message>
        <source>Show on next start</source>
        <translation>Beim nächsten Start anzeigen</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Show the list of pages</source>
        <translation>Liste der Seiten anzeigen</translation>
    </message>
    <message>
        <source>Synchronize measurements, kits and devices with the cloud</source>
        <translation>Messungen, Kits und Geräte mit der Cloud synchronisieren</translation>
    </message>
    <message>
        <source>Start recording</source>
        <translation>Aufnahme starten</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <source>Export the measurement as CSV files</source>
        <translation>Die Messung als CSV-Dateien exportieren</translation>
    </message>
    <message>
        <source>Choose the session folder and enter the cloud credentials</source>
        <translation>Sitzungsordner wählen und Cloud-Zugangsdaten eingeben</translation>
    </message>
    <message>
        <source>Change the settings of this program</source>
        <translation>Die Einstellungen dieses Programms ändern</translation>
    </message>
    <message>
        <source>Show the version of this program</source>
        <translation>Die Version dieses Programms anzeigen</translation>
    </message>
    <message>
        <source>Update this program and the firmware of the devices</source>
        <translation>Dieses Programm und die Firmware der Geräte aktualisieren</translation>
    </message>
    <message>
        <source>Menu</source>
        <translation>Menü</translation>
    </message>
    <message>
        <source>Failed.</source>
        <translation>Fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Upload incomplete from: </source>
        <translation>Upload unvollständig von: </translation>
    </message>
    <message>
        <source>Speed: </source>
        <translation>Geschwindigkeit: </translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Storage path not writable: </source>
        <translation>Speicherpfad nicht beschreibbar: </translation>
    </message>
    <message>
        <source>Quelto Cloud Sync</source>
        <translation>Quelto Cloud-Synchronisierung</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Software Updater</source>
        <translation>Software-Aktualisierung</translation>
    </message>
</context>
<context>
    <name>Page</name>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
</context>
<context>
    <name>ShellTables</name>
    <message>
        <source>Measurements</source>
        <translation>Messungen</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Tests</source>
        <translation>Tests</translation>
    </message>
    <message>
        <source>Kits</source>
        <translation>Kits</translation>
    </message>
    <message>
        <source>Heart Rate Belts</source>
        <translation>Herzfrequenzgurte</translation>
    </message>
    <message>
        <source>Runs</source>
        <translation>Läufe</translation>
    </message>
    <message>
        <source>Athletes</source>
        <translation>Athleten</translation>
    </message>
    <message>
        <source>Event Log</source>
        <translation>Ereignisprotokoll</translation>
    </message>
    <message>
        <source>Measurement</source>
        <translation>Messung</translation>
    </message>
    <message>
        <source>CurrentState</source>
        <translation>Aktueller Zustand</translation>
    </message>
    <message>
        <source>Synchronization</source>
        <translation>Synchronisierung</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Sitzung</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Version Info</source>
        <translation>Versionsinfo</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Aktualisierungen</translation>
    </message>
</context>
<context>
    <name>VersionInfo</name>
    <message>
        <source>Version Info</source>
        <translation>Versionsinfo</translation>
    </message>
    <message>
        <source>Product</source>
        <translation>Produkt</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Revision</source>
        <translation>Revision</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>Contact</source>
        <translation>Kontakt</translation>
    </message>
</context>
</TS>
