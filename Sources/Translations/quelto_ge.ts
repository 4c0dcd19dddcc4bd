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
