<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AccelerationEarthReferenced3D</name>
    <message>
        <source>Accelerometer earth referenced</source>
        <translation>Beschleunigung erdbezogen</translation>
    </message>
</context>
<context>
    <name>ActionBar</name>
    <message>
        <source>More actions</source>
        <translation>Weitere Aktionen</translation>
    </message>
</context>
<context>
    <name>ActiveTasksSheet</name>
    <message>
        <source>Active Tasks</source>
        <translation>Laufende Aufgaben</translation>
    </message>
    <message>
        <source>Collecting</source>
        <translation>Sammeln</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Verarbeitung</translation>
    </message>
</context>
<context>
    <name>AppSettings</name>
    <message>
        <source>Enable Host Announcer</source>
        <translation>Host-Ankündigung einschalten</translation>
    </message>
    <message>
        <source>Applied on next application start</source>
        <translation>Wirkt ab dem nächsten Programmstart</translation>
    </message>
    <message>
        <source>Expert Mode</source>
        <translation>Expertenmodus</translation>
    </message>
    <message>
        <source>Add debug tabs to application</source>
        <translation>Zusätzliche Seiten zur Fehlersuche anzeigen</translation>
    </message>
    <message>
        <source>Cardio Shirt</source>
        <translation>Kardio-Shirt</translation>
    </message>
    <message>
        <source>The cardio shirt to connect to</source>
        <translation>Das Kardio-Shirt, mit dem verbunden wird</translation>
    </message>
    <message>
        <source>Cardio shirt BT address</source>
        <translation>Bluetooth-Adresse des Kardio-Shirts</translation>
    </message>
    <message>
        <source>Heart Rate Sensor</source>
        <translation>Herzfrequenzsensor</translation>
    </message>
    <message>
        <source>BTLE HR sensor address</source>
        <translation>BTLE-Adresse des Herzfrequenzsensors</translation>
    </message>
    <message>
        <source>Heart rate sensor address</source>
        <translation>Adresse des Herzfrequenzsensors</translation>
    </message>
    <message>
        <source>MQTT Rate</source>
        <translation>MQTT-Rate</translation>
    </message>
    <message>
        <source>The MQTT update rate in ms</source>
        <translation>Die MQTT-Aktualisierungsrate in ms</translation>
    </message>
    <message>
        <source>MQTT update rate in ms</source>
        <translation>MQTT-Aktualisierungsrate in ms</translation>
    </message>
    <message>
        <source>Automatic Mode</source>
        <translation>Automatikmodus</translation>
    </message>
    <message>
        <source>Auto Connect Bluetooth</source>
        <translation>Bluetooth automatisch verbinden</translation>
    </message>
</context>
<context>
    <name>AthleteSensors</name>
    <message>
        <source>Left Foot Sensor</source>
        <translation>Sensor linker Fuß</translation>
    </message>
    <message>
        <source>Right Foot Sensor</source>
        <translation>Sensor rechter Fuß</translation>
    </message>
    <message>
        <source>Battery</source>
        <translation>Batterie</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Speicher</translation>
    </message>
</context>
<context>
    <name>Athletes</name>
    <message>
        <source>No athletes yet. An athlete&apos;s runs are recorded with the sensors on his feet: add him with + and choose his left and right sensor.</source>
        <translation>Noch keine Athleten. Die Läufe eines Athleten werden mit den Sensoren an seinen Füßen aufgezeichnet: Legen Sie ihn mit + an und wählen Sie seinen linken und rechten Sensor.</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
    <message>
        <source>Delete Kit Assignment</source>
        <translation>Kit-Zuordnung löschen</translation>
    </message>
    <message>
        <source>Are you sure to delete the following kit assignment?</source>
        <translation>Möchten Sie die folgende Kit-Zuordnung wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>CloudSyncWorker</name>
    <message>
        <source>Kits</source>
        <translation>Kits</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Data</source>
        <translation>Daten</translation>
    </message>
    <message>
        <source>Last sync %1</source>
        <translation>Letzte Synchronisation %1</translation>
    </message>
    <message>
        <source>: %1 of %2 failed: %3</source>
        <translation>: %1 von %2 fehlgeschlagen: %3</translation>
    </message>
    <message>
        <source>: %1 synced, then failed: %2</source>
        <translation>: %1 synchronisiert, dann fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source> failed: %1</source>
        <translation> fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>: %1 synced</source>
        <translation>: %1 synchronisiert</translation>
    </message>
    <message>
        <source>, %1 skipped</source>
        <translation>, %1 übersprungen</translation>
    </message>
    <message>
        <source>; replaced local copies kept in %1</source>
        <translation>; ersetzte lokale Kopien liegen in %1</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>the server refused the user name or password</source>
        <translation>der Server lehnte Benutzername oder Passwort ab</translation>
    </message>
    <message>
        <source>Cloud idle</source>
        <translation>Cloud bereit</translation>
    </message>
    <message>
        <source>Sync: Checking remote Session</source>
        <translation>Sync: Prüfe Sitzung in der Cloud</translation>
    </message>
    <message>
        <source>Sync: Creating remote Session</source>
        <translation>Sync: Lege Sitzung in der Cloud an</translation>
    </message>
    <message>
        <source>Sync: Remote Session exists</source>
        <translation>Sync: Sitzung in der Cloud vorhanden</translation>
    </message>
    <message>
        <source>Sync: Checking remote data folder</source>
        <translation>Sync: Prüfe Datenordner in der Cloud</translation>
    </message>
    <message>
        <source>Sync: Creating remote data folder</source>
        <translation>Sync: Lege Datenordner in der Cloud an</translation>
    </message>
    <message>
        <source>Sync: Listing remote items</source>
        <translation>Sync: Lese Einträge in der Cloud</translation>
    </message>
    <message>
        <source>Sync: Download remote index, items left: </source>
        <translation>Sync: Lade Index aus der Cloud, verbleibende Einträge: </translation>
    </message>
    <message>
        <source>Sync: Merging indexes</source>
        <translation>Sync: Führe Indizes zusammen</translation>
    </message>
    <message>
        <source>Sync: In progress, items left: </source>
        <translation>Sync: Läuft, verbleibende Einträge: </translation>
    </message>
    <message>
        <source>Error: Failed to log in, wrong credentials?</source>
        <translation>Fehler: Anmeldung fehlgeschlagen, falsche Zugangsdaten?</translation>
    </message>
</context>
<context>
    <name>Dashboard</name>
    <message>
        <source>Weekly Summary</source>
        <translation>Wochenübersicht</translation>
    </message>
    <message>
        <source>Weekly Trend</source>
        <translation>Wochentrend</translation>
    </message>
    <message>
        <source>Energy [kJ]</source>
        <translation>Energie [kJ]</translation>
    </message>
    <message>
        <source>Distance [m]</source>
        <translation>Strecke [m]</translation>
    </message>
    <message>
        <source>HR Min [bpm]</source>
        <translation>HF min. [bpm]</translation>
    </message>
    <message>
        <source>Hourly Statistics </source>
        <translation>Stündliche Statistik </translation>
    </message>
    <message>
        <source>HR Valid Ratio</source>
        <translation>Anteil gültiger HF</translation>
    </message>
    <message>
        <source>Active Ratio</source>
        <translation>Aktiver Anteil</translation>
    </message>
    <message>
        <source>Activities </source>
        <translation>Aktivitäten </translation>
    </message>
    <message>
        <source>By Time</source>
        <translation>Nach Zeit</translation>
    </message>
    <message>
        <source>By PAEE</source>
        <translation>Nach PAEE</translation>
    </message>
    <message>
        <source>HR Analysis </source>
        <translation>HF-Analyse </translation>
    </message>
    <message>
        <source>Histogram</source>
        <translation>Histogramm</translation>
    </message>
    <message>
        <source>Training Zones</source>
        <translation>Trainingszonen</translation>
    </message>
    <message>
        <source>Soldier Information</source>
        <translation>Angaben zum Soldaten</translation>
    </message>
    <message>
        <source>Gender</source>
        <translation>Geschlecht</translation>
    </message>
    <message>
        <source>Age</source>
        <translation>Alter</translation>
    </message>
    <message>
        <source>Weight</source>
        <translation>Gewicht</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Resting HR</source>
        <translation>Ruhe-HF</translation>
    </message>
    <message>
        <source>Maximum HR</source>
        <translation>Maximale HF</translation>
    </message>
    <message>
        <source>Resting Energy</source>
        <translation>Ruheenergie</translation>
    </message>
    <message>
        <source>Heart Rate Analysis</source>
        <translation>Herzfrequenzanalyse</translation>
    </message>
</context>
<context>
    <name>DateTimeField</name>
    <message>
        <source>Invalid input</source>
        <translation>Ungültige Eingabe</translation>
    </message>
</context>
<context>
    <name>DecaAnchor</name>
    <message>
        <source>Power: </source>
        <translation>Leistung: </translation>
    </message>
    <message>
        <source>Ping: </source>
        <translation>Ping: </translation>
    </message>
</context>
<context>
    <name>DecaKitScreen</name>
    <message>
        <source>Delete Location</source>
        <translation>Ort löschen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Are you sure to delete the following location configuration?</source>
        <translation>Möchten Sie die folgende Ortskonfiguration wirklich löschen?</translation>
    </message>
    <message>
        <source>Set up place</source>
        <translation>Ort einrichten</translation>
    </message>
    <message>
        <source>Width in meters</source>
        <translation>Breite in Metern</translation>
    </message>
    <message>
        <source>Height in meters</source>
        <translation>Höhe in Metern</translation>
    </message>
    <message>
        <source>Payload: </source>
        <translation>Nutzdaten: </translation>
    </message>
    <message>
        <source>Round Time</source>
        <translation>Rundenzeit</translation>
    </message>
    <message>
        <source>Deca Config</source>
        <translation>Deca-Konfiguration</translation>
    </message>
    <message>
        <source>Record Anchor UWB Stats</source>
        <translation>UWB-Statistik der Anker aufzeichnen</translation>
    </message>
    <message>
        <source>Setup Place</source>
        <translation>Ort einrichten</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Fail</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
</context>
<context>
    <name>DecaKitView</name>
    <message>
        <source>Place dimensions</source>
        <translation>Abmessungen des Orts</translation>
    </message>
    <message>
        <source>There are no available devices for assigning to a kit. Either release a device from an existing kit or connect more devices.</source>
        <translation>Es sind keine Geräte frei, die einem Kit zugeordnet werden können. Geben Sie ein Gerät aus einem bestehenden Kit frei oder schließen Sie weitere Geräte an.</translation>
    </message>
    <message>
        <source>Remove assignment</source>
        <translation>Zuordnung entfernen</translation>
    </message>
    <message>
        <source>Do you really want to remove the assigned anchor position?</source>
        <translation>Möchten Sie die zugeordnete Ankerposition wirklich entfernen?</translation>
    </message>
    <message>
        <source>Anchor </source>
        <translation>Anker </translation>
    </message>
</context>
<context>
    <name>DecaLocationChooser</name>
    <message>
        <source>Select the location</source>
        <translation>Ort auswählen</translation>
    </message>
    <message>
        <source>No locations yet. A location is a pitch with its size and the UWB anchors around it: add one with +, then open it to set up its anchors.</source>
        <translation>Noch keine Orte. Ein Ort ist ein Spielfeld mit seiner Größe und den UWB-Ankern darum: Legen Sie einen mit + an und öffnen Sie ihn dann, um seine Anker einzurichten.</translation>
    </message>
    <message>
        <source> meters</source>
        <translation> Meter</translation>
    </message>
</context>
<context>
    <name>DetailDataPlot</name>
    <message>
        <source>Invalid HR</source>
        <translation>Ungültige HF</translation>
    </message>
    <message>
        <source>Activities</source>
        <translation>Aktivitäten</translation>
    </message>
    <message>
        <source>Add...</source>
        <translation>Hinzufügen...</translation>
    </message>
</context>
<context>
    <name>DeviceFinder</name>
    <message>
        <source>Scanning for devices...</source>
        <translation>Suche nach Geräten...</translation>
    </message>
    <message>
        <source>An unknown error has occurred.</source>
        <translation>Ein unbekannter Fehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>The Bluetooth adaptor is powered off.</source>
        <translation>Der Bluetooth-Adapter ist ausgeschaltet.</translation>
    </message>
    <message>
        <source>Writing or reading from the device resulted in an error.</source>
        <translation>Beim Schreiben auf das Gerät oder Lesen vom Gerät ist ein Fehler aufgetreten.</translation>
    </message>
    <message>
        <source>No Low Energy devices found.</source>
        <translation>Keine Bluetooth-Low-Energy-Geräte gefunden.</translation>
    </message>
    <message>
        <source>Scanning done.</source>
        <translation>Suche beendet.</translation>
    </message>
</context>
<context>
    <name>DeviceHandler</name>
    <message>
        <source>Cannot connect to remote device.</source>
        <translation>Keine Verbindung zum Gerät möglich.</translation>
    </message>
    <message>
        <source>Controller connected. Search services...</source>
        <translation>Controller verbunden. Suche Dienste...</translation>
    </message>
    <message>
        <source>LowEnergy controller disconnected</source>
        <translation>Low-Energy-Controller getrennt</translation>
    </message>
    <message>
        <source>Heart Rate service discovered. Waiting for service scan to be done...</source>
        <translation>Herzfrequenzdienst gefunden. Warte auf das Ende der Dienstsuche...</translation>
    </message>
    <message>
        <source>Service scan done.</source>
        <translation>Dienstsuche beendet.</translation>
    </message>
    <message>
        <source>Heart Rate Service not found.</source>
        <translation>Herzfrequenzdienst nicht gefunden.</translation>
    </message>
    <message>
        <source>Discovering services...</source>
        <translation>Suche Dienste...</translation>
    </message>
    <message>
        <source>Service discovered.</source>
        <translation>Dienst gefunden.</translation>
    </message>
    <message>
        <source>HR Data not found.</source>
        <translation>Keine Herzfrequenzdaten gefunden.</translation>
    </message>
</context>
<context>
    <name>DeviceList</name>
    <message>
        <source>Devices of this measurement</source>
        <translation>Geräte dieser Messung</translation>
    </message>
    <message>
        <source>Devices to use in measurement</source>
        <translation>Geräte für die Messung</translation>
    </message>
    <message>
        <source>No connected devices</source>
        <translation>Keine Geräte angeschlossen</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Adresse:</translation>
    </message>
    <message>
        <source>Device Settings</source>
        <translation>Geräteeinstellungen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>V</source>
        <translation>V</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>Bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>Bluetooth Module Enabled</source>
        <translation>Bluetooth-Modul eingeschaltet</translation>
    </message>
    <message>
        <source>Firmware revision</source>
        <translation>Firmware-Version</translation>
    </message>
    <message>
        <source>Battery voltage</source>
        <translation>Batteriespannung</translation>
    </message>
    <message>
        <source>Memory level</source>
        <translation>Speicherbelegung</translation>
    </message>
    <message>
        <source>Device Configuration</source>
        <translation>Gerätekonfiguration</translation>
    </message>
    <message>
        <source>Anchor / Timemaster</source>
        <translation>Anker / Zeitgeber</translation>
    </message>
    <message>
        <source>Tag</source>
        <translation>Tag (mobil)</translation>
    </message>
</context>
<context>
    <name>DeviceListDelegate</name>
    <message>
        <source>Calibrated: </source>
        <translation>Kalibriert: </translation>
    </message>
    <message>
        <source>(never)</source>
        <translation>(nie)</translation>
    </message>
    <message>
        <source>Disconnect Bt</source>
        <translation>Bluetooth trennen</translation>
    </message>
    <message>
        <source>Connect Bt</source>
        <translation>Bluetooth verbinden</translation>
    </message>
    <message>
        <source>Device Settings</source>
        <translation>Geräteeinstellungen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>Firmware revision</source>
        <translation>Firmware-Version</translation>
    </message>
    <message>
        <source>Bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>Bluetooth Module Enabled</source>
        <translation>Bluetooth-Modul eingeschaltet</translation>
    </message>
    <message>
        <source>Device Label</source>
        <translation>Gerätebezeichnung</translation>
    </message>
    <message>
        <source>Battery voltage</source>
        <translation>Batteriespannung</translation>
    </message>
    <message>
        <source>Charging: </source>
        <translation>Laden: </translation>
    </message>
    <message>
        <source>Memory level</source>
        <translation>Speicherbelegung</translation>
    </message>
    <message>
        <source>Deleting data failed.</source>
        <translation>Löschen der Daten fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Really delete data?</source>
        <translation>Daten wirklich löschen?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>Deleting data. Please wait...</source>
        <translation>Daten werden gelöscht. Bitte warten...</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>Kalibrierung</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Kalibrieren</translation>
    </message>
</context>
<context>
    <name>DeviceSelection</name>
    <message>
        <source>Device selection</source>
        <translation>Geräteauswahl</translation>
    </message>
    <message>
        <source> unassigned Devices</source>
        <translation> nicht zugeordnete Geräte</translation>
    </message>
    <message>
        <source>Identify all</source>
        <translation>Alle identifizieren</translation>
    </message>
    <message>
        <source>No unassigned devices</source>
        <translation>Keine nicht zugeordneten Geräte</translation>
    </message>
</context>
<context>
    <name>DevicesListModifyable</name>
    <message>
        <source>Online Devices</source>
        <translation>Verbundene Geräte</translation>
    </message>
    <message>
        <source>Offline Devices</source>
        <translation>Nicht verbundene Geräte</translation>
    </message>
    <message>
        <source>No connected devices</source>
        <translation>Keine Geräte angeschlossen</translation>
    </message>
    <message>
        <source>Please connect devices to view them in this list</source>
        <translation>Schließen Sie Geräte an, damit sie in dieser Liste erscheinen</translation>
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
    <name>DialogAthleteConfiguration</name>
    <message>
        <source>Athlete Configuration</source>
        <translation>Athletenkonfiguration</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Athlete name</source>
        <translation>Name des Athleten</translation>
    </message>
    <message>
        <source>Please enter a Athlete name</source>
        <translation>Bitte geben Sie einen Namen für den Athleten ein</translation>
    </message>
    <message>
        <source>Left Sensor</source>
        <translation>Linker Sensor</translation>
    </message>
    <message>
        <source>Right Sensor</source>
        <translation>Rechter Sensor</translation>
    </message>
    <message>
        <source>Release</source>
        <translation>Freigeben</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Auswählen</translation>
    </message>
</context>
<context>
    <name>DialogCalibration</name>
    <message>
        <source>Device Calibration</source>
        <translation>Gerätekalibrierung</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>To start calibration, press start</source>
        <translation>Drücken Sie „Start“, um die Kalibrierung zu beginnen</translation>
    </message>
    <message>
        <source>Please unplug device</source>
        <translation>Bitte trennen Sie das Gerät vom Kabel</translation>
    </message>
    <message>
        <source>Now rotate device in every direction...</source>
        <translation>Drehen Sie das Gerät jetzt in alle Richtungen...</translation>
    </message>
    <message>
        <source>Finished!</source>
        <translation>Fertig!</translation>
    </message>
    <message>
        <source>Calibrating device: </source>
        <translation>Kalibriere Gerät: </translation>
    </message>
    <message>
        <source>Please replug the device</source>
        <translation>Bitte schließen Sie das Gerät wieder an</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
</context>
<context>
    <name>DialogDeleteMeasurements</name>
    <message>
        <source>Delete Device Data</source>
        <translation>Gerätedaten löschen</translation>
    </message>
    <message>
        <source>Are you sure to delete all measurement data on device?</source>
        <translation>Möchten Sie wirklich alle Messdaten auf dem Gerät löschen?</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Bitte warten...</translation>
    </message>
    <message>
        <source>Deleting data failed.</source>
        <translation>Löschen der Daten fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
</context>
<context>
    <name>DialogEnterSports</name>
    <message>
        <source>Enter Sports</source>
        <translation>Sportarten eingeben</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Sports lesson title</source>
        <translation>Titel der Sporteinheit</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Dauer: </translation>
    </message>
    <message>
        <source>Lessons could not be saved; the stored lessons are kept.</source>
        <translation>Die Einheiten konnten nicht gespeichert werden; die gespeicherten Einheiten bleiben erhalten.</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alle auswählen</translation>
    </message>
    <message>
        <source>Select None</source>
        <translation>Keine auswählen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>DialogExport</name>
    <message>
        <source>Export Measurement</source>
        <translation>Messung exportieren</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Please select at least one file to export!</source>
        <translation>Bitte wählen Sie mindestens eine Datei zum Exportieren aus!</translation>
    </message>
    <message>
        <source>Exported Tracks</source>
        <translation>Exportierte Spuren</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Exported Devices</source>
        <translation>Exportierte Geräte</translation>
    </message>
    <message>
        <source>Exported files:</source>
        <translation>Exportierte Dateien:</translation>
    </message>
    <message>
        <source>Tracks in seperate files</source>
        <translation>Spuren in getrennten Dateien</translation>
    </message>
    <message>
        <source>All tracks in one file</source>
        <translation>Alle Spuren in einer Datei</translation>
    </message>
    <message>
        <source>Separator to use:</source>
        <translation>Trennzeichen:</translation>
    </message>
    <message>
        <source>Comma separated</source>
        <translation>Durch Komma getrennt</translation>
    </message>
    <message>
        <source>Tab separated</source>
        <translation>Durch Tabulator getrennt</translation>
    </message>
    <message>
        <source>Fixed width export</source>
        <translation>Export mit fester Spaltenbreite</translation>
    </message>
</context>
<context>
    <name>DialogFilterMeasurements</name>
    <message>
        <source>Filter Measurements</source>
        <translation>Messungen filtern</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Filter by Date</source>
        <translation>Nach Datum filtern</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Heute</translation>
    </message>
    <message>
        <source>This Week</source>
        <translation>Diese Woche</translation>
    </message>
    <message>
        <source>Filter by Athlete</source>
        <translation>Nach Athlet filtern</translation>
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
    <name>DialogMERLAProcessing</name>
    <message>
        <source>Finished.</source>
        <translation>Abgeschlossen.</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Verarbeitung</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Aborting...</source>
        <translation>Wird abgebrochen...</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Bitte warten...</translation>
    </message>
    <message>
        <source>Processed </source>
        <translation>Verarbeitet: </translation>
    </message>
    <message>
        <source> of </source>
        <translation> von </translation>
    </message>
    <message>
        <source> Kits</source>
        <translation> Kits</translation>
    </message>
    <message>
        <source>Processing </source>
        <translation>Verarbeite </translation>
    </message>
    <message>
        <source>Processing time:</source>
        <translation>Verarbeitungszeit:</translation>
    </message>
</context>
<context>
    <name>DialogReport</name>
    <message>
        <source>Report saved: </source>
        <translation>Bericht gespeichert: </translation>
    </message>
    <message>
        <source>Report not saved.</source>
        <translation>Bericht nicht gespeichert.</translation>
    </message>
    <message>
        <source>KOLM Stride Analysis - Report</source>
        <translation>KOLM Schrittanalyse - Bericht</translation>
    </message>
    <message>
        <source>Athlete</source>
        <translation>Athlet</translation>
    </message>
    <message>
        <source>Lauf ID</source>
        <translation>Lauf-ID</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Datum</translation>
    </message>
    <message>
        <source>Sampling Rate</source>
        <translation>Abtastrate</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Ergebnisse</translation>
    </message>
    <message>
        <source>time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Average Ground Contact Time</source>
        <translation>Mittlere Bodenkontaktzeit</translation>
    </message>
    <message>
        <source>Both</source>
        <translation>Beide</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Links</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Rechts</translation>
    </message>
    <message>
        <source>Frequency</source>
        <translation>Frequenz</translation>
    </message>
    <message>
        <source># Steps</source>
        <translation>Anzahl Schritte</translation>
    </message>
    <message>
        <source>Step Length</source>
        <translation>Schrittlänge</translation>
    </message>
    <message>
        <source>m</source>
        <translation>m</translation>
    </message>
    <message>
        <source>speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>DialogSensorSelection</name>
    <message>
        <source> unassigned Devices</source>
        <translation> nicht zugeordnete Geräte</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>No unassigned devices</source>
        <translation>Keine nicht zugeordneten Geräte</translation>
    </message>
    <message>
        <source>There are no available devices for assigning to an athlete. Either release a device from an existing kit or connect more devices.</source>
        <translation>Es sind keine Geräte frei, die einem Athleten zugeordnet werden können. Geben Sie ein Gerät aus einem bestehenden Kit frei oder schließen Sie weitere Geräte an.</translation>
    </message>
</context>
<context>
    <name>DialogSettings</name>
    <message>
        <source> Settings</source>
        <translation> Einstellungen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>General Settings</source>
        <translation>Allgemeine Einstellungen</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Applied on next application start</source>
        <translation>Wirkt ab dem nächsten Programmstart</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Deutsch</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>Date and time format</source>
        <translation>Datums- und Zeitformat</translation>
    </message>
    <message>
        <source>Show Splash Screen</source>
        <translation>Startbild anzeigen</translation>
    </message>
    <message>
        <source>Show Welcome Screen</source>
        <translation>Willkommensseite anzeigen</translation>
    </message>
    <message>
        <source>Enable Cloud Storage</source>
        <translation>Cloud-Speicher einschalten</translation>
    </message>
    <message>
        <source>Use Quelto Cloud to mirror application data</source>
        <translation>Programmdaten in der Quelto Cloud spiegeln</translation>
    </message>
    <message>
        <source>Use Secure Connection</source>
        <translation>Sichere Verbindung verwenden</translation>
    </message>
    <message>
        <source>HTTPS connection for Quelto Cloud </source>
        <translation>HTTPS-Verbindung zur Quelto Cloud </translation>
    </message>
    <message>
        <source>Interface Scaling</source>
        <translation>Skalierung der Oberfläche</translation>
    </message>
    <message>
        <source>Overall size of program elements</source>
        <translation>Gesamtgröße der Programmelemente</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>Without a secure connection your cloud user name and password travel unencrypted: anyone on the network path can read them.</source>
        <translation>Ohne sichere Verbindung werden Ihr Cloud-Benutzername und Ihr Passwort unverschlüsselt übertragen: Jeder auf dem Netzwerkweg kann sie lesen.</translation>
    </message>
</context>
<context>
    <name>DialogSynchronization</name>
    <message>
        <source>Synchronization needs your cloud user name and password. Enter them under &quot;%1&quot; in &quot;%2&quot; of the action bar, then synchronize again.</source>
        <translation>Für die Synchronisierung werden Ihr Cloud-Benutzername und Ihr Passwort benötigt. Geben Sie diese unter „%1“ in „%2“ der Aktionsleiste ein und synchronisieren Sie dann erneut.</translation>
    </message>
    <message>
        <source>Credentials</source>
        <translation>Zugangsdaten</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>Quelto Cloud Sync</source>
        <translation>Quelto Cloud-Synchronisierung</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Synchronize</source>
        <translation>Synchronisieren</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Bitte warten...</translation>
    </message>
    <message>
        <source>The server&apos;s certificate has changed since you trusted it. Do not trust the new one unless you know why it changed.</source>
        <translation>Das Zertifikat des Servers hat sich geändert, seit Sie ihm vertraut haben. Vertrauen Sie dem neuen nur, wenn Sie wissen, warum es sich geändert hat.</translation>
    </message>
    <message>
        <source>The server&apos;s certificate is not trusted by this computer.</source>
        <translation>Dieser Computer vertraut dem Zertifikat des Servers nicht.</translation>
    </message>
    <message>
        <source>Subject: %1</source>
        <translation>Inhaber: %1</translation>
    </message>
    <message>
        <source>Issued by: %1</source>
        <translation>Ausgestellt von: %1</translation>
    </message>
    <message>
        <source>Valid from %1 to %2</source>
        <translation>Gültig von %1 bis %2</translation>
    </message>
    <message>
        <source>SHA-256 fingerprint:</source>
        <translation>SHA-256-Fingerabdruck:</translation>
    </message>
    <message>
        <source>Trust it only when this fingerprint is the one your server&apos;s administrator gave you.</source>
        <translation>Vertrauen Sie ihm nur, wenn dieser Fingerabdruck der ist, den Ihnen die Verwaltung Ihres Servers genannt hat.</translation>
    </message>
    <message>
        <source>Trust this certificate</source>
        <translation>Diesem Zertifikat vertrauen</translation>
    </message>
    <message>
        <source>This certificate is now trusted, and no other. Synchronize again to use it.</source>
        <translation>Diesem Zertifikat wird jetzt vertraut, und keinem anderen. Synchronisieren Sie erneut, um es zu verwenden.</translation>
    </message>
</context>
<context>
    <name>EventLog</name>
    <message>
        <source>Event Logs</source>
        <translation>Ereignisprotokolle</translation>
    </message>
    <message>
        <source>The devices keep a log of their own events. Connect them, then press the upload button to copy their logs into this program&apos;s log, or the delete button to erase the logs on the devices.</source>
        <translation>Die Geräte führen ein Protokoll ihrer eigenen Ereignisse. Schließen Sie sie an und drücken Sie dann die Hochladen-Schaltfläche, um ihre Protokolle in das Protokoll dieses Programms zu kopieren, oder die Löschen-Schaltfläche, um die Protokolle auf den Geräten zu löschen.</translation>
    </message>
</context>
<context>
    <name>Exporter</name>
    <message>
        <source>Exporting measurement</source>
        <translation>Messung wird exportiert</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdater</name>
    <message>
        <source>Update failed</source>
        <translation>Aktualisierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Update in progress: </source>
        <translation>Aktualisierung läuft: </translation>
    </message>
    <message>
        <source>Update done</source>
        <translation>Aktualisierung abgeschlossen</translation>
    </message>
</context>
<context>
    <name>FirstStart</name>
    <message>
        <source>Sample data not imported</source>
        <translation>Beispieldaten nicht importiert</translation>
    </message>
    <message>
        <source>The sample data could not be imported: %1 Your own data is unchanged.</source>
        <translation>Die Beispieldaten konnten nicht importiert werden: %1 Ihre eigenen Daten sind unverändert.</translation>
    </message>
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
    <name>FootballTagger</name>
    <message>
        <source>No player to tag in this measurement</source>
        <translation>In dieser Messung gibt es keinen Spieler zum Markieren</translation>
    </message>
</context>
<context>
    <name>GctBars</name>
    <message>
        <source>Ground Contact Time</source>
        <translation>Bodenkontaktzeit</translation>
    </message>
    <message>
        <source>GCT Left [ms]</source>
        <translation>BKZ links [ms]</translation>
    </message>
    <message>
        <source>GCT Right [ms]</source>
        <translation>BKZ rechts [ms]</translation>
    </message>
    <message>
        <source>Stride Rate Raw [steps/s]</source>
        <translation>Schrittfrequenz roh [Schritte/s]</translation>
    </message>
    <message>
        <source>Stride Rate [steps/s]</source>
        <translation>Schrittfrequenz [Schritte/s]</translation>
    </message>
    <message>
        <source>Flight Time Raw [ms]</source>
        <translation>Flugzeit roh [ms]</translation>
    </message>
    <message>
        <source>Flight Time [ms]</source>
        <translation>Flugzeit [ms]</translation>
    </message>
    <message>
        <source>Acc. Z Left</source>
        <translation>Beschl. Z links</translation>
    </message>
    <message>
        <source>Acc. Z Right</source>
        <translation>Beschl. Z rechts</translation>
    </message>
    <message>
        <source>Gyr. Y Left</source>
        <translation>Gyr. Y links</translation>
    </message>
    <message>
        <source>Gyr. Y Right</source>
        <translation>Gyr. Y rechts</translation>
    </message>
</context>
<context>
    <name>HeartRateBelts</name>
    <message>
        <source>No available heart rate belts</source>
        <translation>Keine Herzfrequenzgurte verfügbar</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Please power on at least one BTLE heart rate belt and press &quot;Scan&quot; to start search. Found heart rate belts will appear in this list</source>
        <translation>Schalten Sie mindestens einen BTLE-Herzfrequenzgurt ein und drücken Sie „Suchen“, um die Suche zu starten. Gefundene Herzfrequenzgurte erscheinen in dieser Liste</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>Suche läuft...</translation>
    </message>
    <message>
        <source>Scanning for heartrate belts. Please wait...</source>
        <translation>Suche nach Herzfrequenzgurten. Bitte warten...</translation>
    </message>
    <message>
        <source>Scan for heartrate belts</source>
        <translation>Nach Herzfrequenzgurten suchen</translation>
    </message>
    <message>
        <source>Please connect at least one Quelto MERLA Sensor to scan for heartrate belts.</source>
        <translation>Schließen Sie mindestens einen Quelto MERLA Sensor an, um nach Herzfrequenzgurten zu suchen.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Delete Heart Rate Belt</source>
        <translation>Herzfrequenzgurt löschen</translation>
    </message>
    <message>
        <source>Are you sure to delete the following HR belt?</source>
        <translation>Möchten Sie den folgenden Herzfrequenzgurt wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>InitializeKitsDialog</name>
    <message>
        <source>Initialize Kits</source>
        <translation>Kits initialisieren</translation>
    </message>
    <message>
        <source>Initialize </source>
        <translation>Initialisieren: </translation>
    </message>
    <message>
        <source> Kits</source>
        <translation> Kits</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Start in:</source>
        <translation>Start in:</translation>
    </message>
    <message>
        <source>Immediately</source>
        <translation>Sofort</translation>
    </message>
    <message>
        <source>Duration:</source>
        <translation>Dauer:</translation>
    </message>
    <message>
        <source>Measurement stop time before start time, please adjust accordingly!</source>
        <translation>Das Messende liegt vor dem Messbeginn, bitte passen Sie die Zeiten an!</translation>
    </message>
    <message>
        <source>Kits to initialize:</source>
        <translation>Zu initialisierende Kits:</translation>
    </message>
    <message>
        <source> of </source>
        <translation> von </translation>
    </message>
    <message>
        <source> Kits in measurement</source>
        <translation> Kits in der Messung</translation>
    </message>
    <message>
        <source>Memory:</source>
        <translation>Speicher:</translation>
    </message>
    <message>
        <source>avaliable</source>
        <translation>verfügbar</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Bitte warten...</translation>
    </message>
    <message>
        <source>Finished deleting old data on Kits.</source>
        <translation>Alte Daten auf den Kits gelöscht.</translation>
    </message>
    <message>
        <source>Deleting data failed.</source>
        <translation>Löschen der Daten fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Your Kits have low available memory. It is advised to clean the memory before starting a new measurement.</source>
        <translation>Ihre Kits haben wenig freien Speicher. Es empfiehlt sich, den Speicher vor einer neuen Messung zu leeren.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
</context>
<context>
    <name>KitConfiguration</name>
    <message>
        <source>Kit Configuration</source>
        <translation>Kit-Konfiguration</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Kit Label</source>
        <translation>Kit-Bezeichnung</translation>
    </message>
    <message>
        <source>Please enter a Kit label</source>
        <translation>Bitte geben Sie eine Kit-Bezeichnung ein</translation>
    </message>
    <message>
        <source>Hip Sensor</source>
        <translation>Hüftsensor</translation>
    </message>
    <message>
        <source>Backpack Sensor</source>
        <translation>Rucksacksensor</translation>
    </message>
    <message>
        <source>Heartrate Belt</source>
        <translation>Herzfrequenzgurt</translation>
    </message>
    <message>
        <source>(not assigned)</source>
        <translation>(nicht zugeordnet)</translation>
    </message>
    <message>
        <source>Release</source>
        <translation>Freigeben</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Auswählen</translation>
    </message>
    <message>
        <source>Device selection</source>
        <translation>Geräteauswahl</translation>
    </message>
    <message>
        <source> unassigned Devices</source>
        <translation> nicht zugeordnete Geräte</translation>
    </message>
    <message>
        <source>Identify all</source>
        <translation>Alle identifizieren</translation>
    </message>
    <message>
        <source>No unassigned devices</source>
        <translation>Keine nicht zugeordneten Geräte</translation>
    </message>
    <message>
        <source>Please release or connect more devices.</source>
        <translation>Bitte geben Sie Geräte frei oder schließen Sie weitere an.</translation>
    </message>
    <message>
        <source>Heartrate Belt selection</source>
        <translation>Auswahl des Herzfrequenzgurts</translation>
    </message>
    <message>
        <source> unassigned heart rate belts</source>
        <translation> nicht zugeordnete Herzfrequenzgurte</translation>
    </message>
    <message>
        <source>No unassigned heart rate belts</source>
        <translation>Keine nicht zugeordneten Herzfrequenzgurte</translation>
    </message>
    <message>
        <source>Please release or scan for new heart rate belts.</source>
        <translation>Bitte geben Sie Herzfrequenzgurte frei oder suchen Sie nach neuen.</translation>
    </message>
</context>
<context>
    <name>KitModel</name>
    <message>
        <source>Unknown Kit State</source>
        <translation>Unbekannter Kit-Status</translation>
    </message>
</context>
<context>
    <name>KitsList</name>
    <message>
        <source>No Kits in measurement</source>
        <translation>Keine Kits in der Messung</translation>
    </message>
    <message>
        <source>No Kits available for measurement</source>
        <translation>Keine Kits für die Messung verfügbar</translation>
    </message>
    <message>
        <source>There are no available Kits to include in the new measurement. Please import the Kit definitions file for your Quelto MERLA sensors received from Quelto</source>
        <translation>Es sind keine Kits für die neue Messung verfügbar. Bitte importieren Sie die Kit-Definitionsdatei für Ihre Quelto MERLA Sensoren, die Sie von Quelto erhalten haben</translation>
    </message>
    <message>
        <source>No Kits defined</source>
        <translation>Keine Kits angelegt</translation>
    </message>
    <message>
        <source>There are no Kit definitions loaded. Either create your Kits manually or import Quelto Kit definition files.</source>
        <translation>Es sind keine Kit-Definitionen geladen. Legen Sie Ihre Kits von Hand an oder importieren Sie Quelto Kit-Definitionsdateien.</translation>
    </message>
    <message>
        <source>Delete From Measurement</source>
        <translation>Aus der Messung entfernen</translation>
    </message>
    <message>
        <source>Delete Kit Assignment</source>
        <translation>Kit-Zuordnung löschen</translation>
    </message>
    <message>
        <source>Are you sure to remove the following kit from the measurement?</source>
        <translation>Möchten Sie das folgende Kit wirklich aus der Messung entfernen?</translation>
    </message>
    <message>
        <source>Are you sure to delete the following kit assignment?</source>
        <translation>Möchten Sie die folgende Kit-Zuordnung wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>KitsTab</name>
    <message>
        <source>Kit Configuration</source>
        <translation>Kit-Konfiguration</translation>
    </message>
    <message>
        <source>Place Name</source>
        <translation>Name des Orts</translation>
    </message>
    <message>
        <source>Please enter a Kit place name</source>
        <translation>Bitte geben Sie einen Ortsnamen für das Kit ein</translation>
    </message>
    <message>
        <source>Kits imported from file: </source>
        <translation>Kits importiert aus Datei: </translation>
    </message>
    <message>
        <source>Kits exported to: </source>
        <translation>Kits exportiert nach: </translation>
    </message>
    <message>
        <source>Import Kits</source>
        <translation>Kits importieren</translation>
    </message>
    <message>
        <source>Export Kits</source>
        <translation>Kits exportieren</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
    <message>
        <source>Choose Kit definition file</source>
        <translation>Kit-Definitionsdatei auswählen</translation>
    </message>
    <message>
        <source>Quelto kit definition (*.zip)</source>
        <translation>Quelto Kit-Definition (*.zip)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Choose where to store Kit definition</source>
        <translation>Speicherort für die Kit-Definition auswählen</translation>
    </message>
</context>
<context>
    <name>KolmKitModel</name>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Split </source>
        <translation>Zwischenzeit </translation>
    </message>
</context>
<context>
    <name>MagnetoCalibration</name>
    <message>
        <source>Magnetometer Calibration</source>
        <translation>Magnetometer-Kalibrierung</translation>
    </message>
    <message>
        <source>Raw</source>
        <translation>Roh</translation>
    </message>
    <message>
        <source>Ideal</source>
        <translation>Ideal</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Kalibriert</translation>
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
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Storage path not writable: </source>
        <translation>Speicherpfad nicht beschreibbar: </translation>
    </message>
</context>
<context>
    <name>Measurement</name>
    <message>
        <source>Measurement</source>
        <translation>Messung</translation>
    </message>
    <message>
        <source>Exporting </source>
        <translation>Exportiere </translation>
    </message>
    <message>
        <source>Done Exporting measurement</source>
        <translation>Export der Messung abgeschlossen</translation>
    </message>
</context>
<context>
    <name>MeasurementController</name>
    <message>
        <source>%1 is not a readable archive.</source>
        <translation>%1 ist kein lesbares Archiv.</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Initialisierung...</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Importing...</source>
        <translation>Importiere...</translation>
    </message>
</context>
<context>
    <name>MeasurementDetails</name>
    <message>
        <source>Upload incomplete from: </source>
        <translation>Hochladen unvollständig von: </translation>
    </message>
    <message>
        <source>Uploading</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Speed:</source>
        <translation>Geschwindigkeit:</translation>
    </message>
    <message>
        <source>Measurement Name</source>
        <translation>Name der Messung</translation>
    </message>
    <message>
        <source>Enter measurement name</source>
        <translation>Namen der Messung eingeben</translation>
    </message>
    <message>
        <source>Measurement Location</source>
        <translation>Ort der Messung</translation>
    </message>
    <message>
        <source>No places defined!</source>
        <translation>Keine Orte angelegt!</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Dimensions:</source>
        <translation>Abmessungen:</translation>
    </message>
    <message>
        <source>meters</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>Deca Config</source>
        <translation>Deca-Konfiguration</translation>
    </message>
    <message>
        <source>Round Time</source>
        <translation>Rundenzeit</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Konfiguration</translation>
    </message>
    <message>
        <source>Players to add to measurement</source>
        <translation>Spieler, die der Messung hinzugefügt werden</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Alle auswählen</translation>
    </message>
    <message>
        <source>Select none</source>
        <translation>Keine auswählen</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Replay recorded log</source>
        <translation>Aufgezeichnetes Protokoll abspielen</translation>
    </message>
    <message>
        <source>Replay</source>
        <translation>Abspielen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Replaying the recorded live-stream log overwrites the positions of the first anchor of this measurement. Continue?</source>
        <translation>Das Abspielen des aufgezeichneten Live-Protokolls überschreibt die Positionen des ersten Ankers dieser Messung. Fortfahren?</translation>
    </message>
    <message>
        <source>New Run</source>
        <translation>Neuer Lauf</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Process</source>
        <translation>Verarbeiten</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Bericht</translation>
    </message>
    <message>
        <source>Connection unsuccessful</source>
        <translation>Verbindung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Please check both sensors are powered on and try again</source>
        <translation>Bitte prüfen Sie, ob beide Sensoren eingeschaltet sind, und versuchen Sie es erneut</translation>
    </message>
    <message>
        <source>Starting...</source>
        <translation>Starte...</translation>
    </message>
    <message>
        <source>Measurement</source>
        <translation>Messung</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Lauf</translation>
    </message>
    <message>
        <source>started</source>
        <translation>gestartet</translation>
    </message>
    <message>
        <source>Kit did not start recording.</source>
        <translation>Das Kit hat die Aufzeichnung nicht begonnen.</translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation>Verarbeitung...</translation>
    </message>
    <message>
        <source>Splits</source>
        <translation>Zwischenzeiten</translation>
    </message>
    <message>
        <source>Athlete</source>
        <translation>Athlet</translation>
    </message>
    <message>
        <source>(No Athletes defined)</source>
        <translation>(Keine Athleten angelegt)</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <source>enter description...</source>
        <translation>Beschreibung eingeben...</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(keine)</translation>
    </message>
    <message>
        <source>Run Number</source>
        <translation>Laufnummer</translation>
    </message>
    <message>
        <source>Stopwatch</source>
        <translation>Stoppuhr</translation>
    </message>
    <message>
        <source>(Pause)</source>
        <translation>(Pause)</translation>
    </message>
    <message>
        <source>(Running)</source>
        <translation>(Läuft)</translation>
    </message>
    <message>
        <source>Kit is still running. Stop now?</source>
        <translation>Das Kit zeichnet noch auf. Jetzt stoppen?</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Record Raw Data</source>
        <translation>Rohdaten aufzeichnen</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Initialize</source>
        <translation>Initialisieren</translation>
    </message>
    <message>
        <source>There is no athlete yet. Create one on the &quot;Athletes&quot; page with the foot sensors he wears, then choose him here.</source>
        <translation>Es gibt noch keinen Athleten. Legen Sie auf der Seite „Athleten“ einen mit den Fußsensoren an, die er trägt, und wählen Sie ihn dann hier aus.</translation>
    </message>
    <message>
        <source>Choose the athlete whose foot sensors to connect first.</source>
        <translation>Wählen Sie zuerst den Athleten, dessen Fußsensoren verbunden werden sollen.</translation>
    </message>
    <message>
        <source>No athlete chosen</source>
        <translation>Kein Athlet ausgewählt</translation>
    </message>
    <message>
        <source>Add Split</source>
        <translation>Zwischenzeit hinzufügen</translation>
    </message>
    <message>
        <source>Start Run</source>
        <translation>Lauf starten</translation>
    </message>
    <message>
        <source>End Run</source>
        <translation>Lauf beenden</translation>
    </message>
    <message>
        <source>Finalize</source>
        <translation>Abschließen</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
    <message>
        <source>New Measurement</source>
        <translation>Neue Messung</translation>
    </message>
    <message>
        <source>Process all</source>
        <translation>Alle verarbeiten</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Laden</translation>
    </message>
    <message>
        <source>Unloading</source>
        <translation>Entladen</translation>
    </message>
    <message>
        <source>Failed.</source>
        <translation>Fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Speed: </source>
        <translation>Geschwindigkeit: </translation>
    </message>
    <message>
        <source>Aborting...</source>
        <translation>Wird abgebrochen...</translation>
    </message>
    <message>
        <source>Upload aborted.</source>
        <translation>Hochladen abgebrochen.</translation>
    </message>
    <message>
        <source>Please enter a name for the measurement</source>
        <translation>Bitte geben Sie einen Namen für die Messung ein</translation>
    </message>
    <message>
        <source>Start Date</source>
        <translation>Startdatum</translation>
    </message>
    <message>
        <source>Start Time</source>
        <translation>Startzeit</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufzeichnung</translation>
    </message>
    <message>
        <source>Stop Date</source>
        <translation>Enddatum</translation>
    </message>
    <message>
        <source>Stop Time</source>
        <translation>Endzeit</translation>
    </message>
    <message>
        <source>Bluetooth power save</source>
        <translation>Bluetooth-Energiesparmodus</translation>
    </message>
    <message>
        <source>To allow long term measurements of up to one week, this feature reduces Bluetooth power consumption with a less aggressive reconnect behaviour when the connection to the heart rate sensor has been lost. When unable to connect (eg. when the heart rate sensor is not worn for sleeping, reconnecting tries will be more often when unckecked with the cost of higher power consumption.)</source>
        <translation>Für Langzeitmessungen von bis zu einer Woche senkt diese Funktion den Bluetooth-Stromverbrauch, indem nach einem Verbindungsverlust zum Herzfrequenzsensor seltener neu verbunden wird. Kann keine Verbindung hergestellt werden (z. B. wenn der Herzfrequenzsensor beim Schlafen nicht getragen wird), wird ohne diese Option häufiger neu verbunden, was mehr Strom verbraucht.</translation>
    </message>
    <message>
        <source>Status LED active</source>
        <translation>Status-LED aktiv</translation>
    </message>
    <message>
        <source>For minimum power consumption, the Quelto MERLA devices just blink in their role dependent color before the measurement start. For short measurements, this feature can be used to illustrate the current status of the device. For a detailed description of the blink codes please consult the Quelto MERLA User Manual.</source>
        <translation>Für geringsten Stromverbrauch blinken die Quelto MERLA Geräte nur vor dem Messbeginn in der Farbe ihrer Rolle. Bei kurzen Messungen kann diese Funktion den aktuellen Gerätestatus anzeigen. Eine genaue Beschreibung der Blinkcodes finden Sie im Quelto MERLA Benutzerhandbuch.</translation>
    </message>
    <message>
        <source>Record Raw Motion</source>
        <translation>Rohe Bewegungsdaten aufzeichnen</translation>
    </message>
    <message>
        <source>Record Air Pressure</source>
        <translation>Luftdruck aufzeichnen</translation>
    </message>
    <message>
        <source>Kits selection (</source>
        <translation>Kit-Auswahl (</translation>
    </message>
    <message>
        <source> selected)</source>
        <translation> ausgewählt)</translation>
    </message>
    <message>
        <source>Kits in measurement (</source>
        <translation>Kits in der Messung (</translation>
    </message>
    <message>
        <source> Kit)</source>
        <translation> Kit)</translation>
    </message>
    <message>
        <source> Kits)</source>
        <translation> Kits)</translation>
    </message>
    <message>
        <source>Select online</source>
        <translation>Verbundene auswählen</translation>
    </message>
    <message>
        <source>Enter sports</source>
        <translation>Sportarten eingeben</translation>
    </message>
    <message>
        <source>No Kits in measurement!</source>
        <translation>Keine Kits in der Messung!</translation>
    </message>
    <message>
        <source>No Kit is ready to be started.</source>
        <translation>Kein Kit ist startbereit.</translation>
    </message>
    <message>
        <source> Kit is </source>
        <translation> Kit ist </translation>
    </message>
    <message>
        <source> Kits are </source>
        <translation> Kits sind </translation>
    </message>
    <message>
        <source>ready to be started.</source>
        <translation>startbereit.</translation>
    </message>
    <message>
        <source>Some kits are active in another measurement.
Active kits have to be stopped first to be included in a new measurement.
Otherwise remove active kits from measurement to start it.</source>
        <translation>Einige Kits sind in einer anderen Messung aktiv.
Aktive Kits müssen zuerst gestoppt werden, bevor sie in eine neue Messung aufgenommen werden können.
Entfernen Sie sonst die aktiven Kits aus der Messung, um sie zu starten.</translation>
    </message>
    <message>
        <source>Stop </source>
        <translation>Stoppe </translation>
    </message>
    <message>
        <source> Kit</source>
        <translation> Kit</translation>
    </message>
    <message>
        <source> Kits</source>
        <translation> Kits</translation>
    </message>
    <message>
        <source>Add more Kits</source>
        <translation>Weitere Kits hinzufügen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Manually Stop Measurement</source>
        <translation>Messung von Hand beenden</translation>
    </message>
    <message>
        <source>Proceed</source>
        <translation>Fortfahren</translation>
    </message>
    <message>
        <source>Measurement Stop Time not yet reached.</source>
        <translation>Das geplante Messende ist noch nicht erreicht.</translation>
    </message>
    <message>
        <source>Do you want to override planned stop time? Please note that data analysis will only provide data up to current time when proceeding.</source>
        <translation>Möchten Sie das geplante Messende übergehen? Beachten Sie, dass die Auswertung dann nur Daten bis zum aktuellen Zeitpunkt liefert.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Measurement Details</source>
        <translation>Details der Messung</translation>
    </message>
    <message>
        <source>AssignVideo</source>
        <translation>Video zuordnen</translation>
    </message>
    <message>
        <source>From </source>
        <translation>Von </translation>
    </message>
    <message>
        <source> to </source>
        <translation> bis </translation>
    </message>
    <message>
        <source>High Sensitivity (2G, 1000dps)</source>
        <translation>Hohe Empfindlichkeit (2G, 1000dps)</translation>
    </message>
    <message>
        <source>High Range (16G, 2000dps)</source>
        <translation>Großer Messbereich (16G, 2000dps)</translation>
    </message>
    <message>
        <source>Measurement name</source>
        <translation>Name der Messung</translation>
    </message>
    <message>
        <source>Motion Sensor Tracks</source>
        <translation>Spuren des Bewegungssensors</translation>
    </message>
    <message>
        <source>Accelerometer</source>
        <translation>Beschleunigungssensor</translation>
    </message>
    <message>
        <source>Gyroscope</source>
        <translation>Gyroskop</translation>
    </message>
    <message>
        <source>Magnetometer</source>
        <translation>Magnetometer</translation>
    </message>
    <message>
        <source>Quaternions 6 Axis</source>
        <translation>Quaternionen 6 Achsen</translation>
    </message>
    <message>
        <source>Quaternions 9 Axis</source>
        <translation>Quaternionen 9 Achsen</translation>
    </message>
    <message>
        <source>Air Pressure</source>
        <translation>Luftdruck</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>Motion Sensor Setup</source>
        <translation>Einstellung des Bewegungssensors</translation>
    </message>
    <message>
        <source>High Sensitivity (2g, 1000dps)</source>
        <translation>Hohe Empfindlichkeit (2g, 1000dps)</translation>
    </message>
    <message>
        <source>High Range (16g, 2000dps)</source>
        <translation>Großer Messbereich (16g, 2000dps)</translation>
    </message>
    <message>
        <source>Sampling Frequency</source>
        <translation>Abtastfrequenz</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>Wipe Device Memory</source>
        <translation>Gerätespeicher löschen</translation>
    </message>
    <message>
        <source>Start Sync Pattern</source>
        <translation>Synchronisationsmuster starten</translation>
    </message>
    <message>
        <source>Disable LEDs</source>
        <translation>LEDs ausschalten</translation>
    </message>
    <message>
        <source>Timed Measurement</source>
        <translation>Zeitgesteuerte Messung</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>Tracks:</source>
        <translation>Spuren:</translation>
    </message>
    <message>
        <source>Number of Devices:</source>
        <translation>Anzahl Geräte:</translation>
    </message>
    <message>
        <source>Sampling Rate:</source>
        <translation>Abtastrate:</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>Sampling Mode:</source>
        <translation>Abtastmodus:</translation>
    </message>
    <message>
        <source>Duration:</source>
        <translation>Dauer:</translation>
    </message>
    <message>
        <source>Measurement State</source>
        <translation>Messstatus</translation>
    </message>
    <message>
        <source>start liveStream </source>
        <translation>Live-Übertragung starten </translation>
    </message>
    <message>
        <source>stop liveStream </source>
        <translation>Live-Übertragung beenden </translation>
    </message>
    <message>
        <source>Measurement </source>
        <translation>Messung </translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>Nothing recorded yet. Press Start in the action bar to record the shirt&apos;s acceleration and ECG; the curves are drawn here.</source>
        <translation>Noch nichts aufgezeichnet. Drücken Sie „Start“ in der Aktionsleiste, um die Beschleunigung und das EKG des Shirts aufzuzeichnen; die Kurven werden hier gezeichnet.</translation>
    </message>
    <message>
        <source>G Force</source>
        <translation>G-Kraft</translation>
    </message>
    <message>
        <source>ECG</source>
        <translation>EKG</translation>
    </message>
</context>
<context>
    <name>Measurements</name>
    <message>
        <source>No measurements yet</source>
        <translation>Noch keine Messungen</translation>
    </message>
    <message>
        <source> devices</source>
        <translation> Geräte</translation>
    </message>
    <message>
        <source>Upload incomplete</source>
        <translation>Hochladen unvollständig</translation>
    </message>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Bis</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
    <message>
        <source>This list will display all your measurements.</source>
        <translation>Diese Liste zeigt alle Ihre Messungen.</translation>
    </message>
    <message>
        <source>Delete Measurement</source>
        <translation>Messung löschen</translation>
    </message>
    <message>
        <source>Are you sure to delete the following measurement?</source>
        <translation>Möchten Sie die folgende Messung wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>No active measurements.</source>
        <translation>Keine aktiven Messungen.</translation>
    </message>
    <message>
        <source>The currently active measurement will show up here.</source>
        <translation>Die gerade aktive Messung erscheint hier.</translation>
    </message>
    <message>
        <source>Pending</source>
        <translation>Geplant</translation>
    </message>
    <message>
        <source>No pending measurements.</source>
        <translation>Keine geplanten Messungen.</translation>
    </message>
    <message>
        <source>Set a new measurement to show up here.</source>
        <translation>Legen Sie eine neue Messung an, damit sie hier erscheint.</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Abgeschlossen</translation>
    </message>
    <message>
        <source>No finished measurements.</source>
        <translation>Keine abgeschlossenen Messungen.</translation>
    </message>
    <message>
        <source>Completed measurements will show up here.</source>
        <translation>Abgeschlossene Messungen erscheinen hier.</translation>
    </message>
</context>
<context>
    <name>MeasurementsList</name>
    <message>
        <source>ago</source>
        <translation>her</translation>
    </message>
    <message>
        <source>Subjects:</source>
        <translation>Personen:</translation>
    </message>
    <message>
        <source>Start:</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>until start</source>
        <translation>bis zum Start</translation>
    </message>
    <message>
        <source>Stop:</source>
        <translation>Ende:</translation>
    </message>
    <message>
        <source>until finished</source>
        <translation>bis zum Ende</translation>
    </message>
    <message>
        <source>Subjects</source>
        <translation>Personen</translation>
    </message>
    <message>
        <source>to</source>
        <translation>bis</translation>
    </message>
</context>
<context>
    <name>MerlaExportDialog</name>
    <message>
        <source>Export Measurement</source>
        <translation>Messung exportieren</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Raw Data (64Hz)</source>
        <translation>Rohdaten (64Hz)</translation>
    </message>
    <message>
        <source>Processed Data (2s)</source>
        <translation>Verarbeitete Daten (2s)</translation>
    </message>
    <message>
        <source>Processed Data (60s)</source>
        <translation>Verarbeitete Daten (60s)</translation>
    </message>
    <message>
        <source>Daily Reports</source>
        <translation>Tagesberichte</translation>
    </message>
</context>
<context>
    <name>MerlaKitModel</name>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Initializing</source>
        <translation>Initialisierung</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
    <message>
        <source>Uploaded</source>
        <translation>Hochgeladen</translation>
    </message>
    <message>
        <source>Processed</source>
        <translation>Verarbeitet</translation>
    </message>
    <message>
        <source>Uploading</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Verarbeitung</translation>
    </message>
    <message>
        <source>Unknown Kit State</source>
        <translation>Unbekannter Kit-Status</translation>
    </message>
</context>
<context>
    <name>NotificationHub</name>
    <message>
        <source>No data to upload. Measurement not found or all devices offline.</source>
        <translation>Keine Daten zum Hochladen. Die Messung wurde nicht gefunden oder kein Gerät ist verbunden.</translation>
    </message>
</context>
<context>
    <name>OrientationProjection</name>
    <message>
        <source>Orientation Projection</source>
        <translation>Ausrichtungsprojektion</translation>
    </message>
</context>
<context>
    <name>OrientationQueltotePlot3D</name>
    <message>
        <source>pitch </source>
        <translation>Nicken </translation>
    </message>
    <message>
        <source>roll </source>
        <translation>Rollen </translation>
    </message>
    <message>
        <source>yaw </source>
        <translation>Gieren </translation>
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
    <name>PlayerConfiguration</name>
    <message>
        <source>Player Configuration</source>
        <translation>Spielerkonfiguration</translation>
    </message>
    <message>
        <source>Player name</source>
        <translation>Name des Spielers</translation>
    </message>
    <message>
        <source>Please enter a Player name</source>
        <translation>Bitte geben Sie einen Namen für den Spieler ein</translation>
    </message>
    <message>
        <source>Player number</source>
        <translation>Rückennummer</translation>
    </message>
    <message>
        <source>Please enter a Player number</source>
        <translation>Bitte geben Sie eine Rückennummer ein</translation>
    </message>
    <message>
        <source>Team</source>
        <translation>Team</translation>
    </message>
    <message>
        <source>Team A</source>
        <translation>Team A</translation>
    </message>
    <message>
        <source>Team B</source>
        <translation>Team B</translation>
    </message>
    <message>
        <source>Age in years</source>
        <translation>Alter in Jahren</translation>
    </message>
    <message>
        <source>age</source>
        <translation>Alter</translation>
    </message>
    <message>
        <source>Height in cm</source>
        <translation>Größe in cm</translation>
    </message>
    <message>
        <source>height</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Weight in kg</source>
        <translation>Gewicht in kg</translation>
    </message>
    <message>
        <source>weight</source>
        <translation>Gewicht</translation>
    </message>
    <message>
        <source>Shin Left</source>
        <translation>Schienbein links</translation>
    </message>
    <message>
        <source>Shin Right</source>
        <translation>Schienbein rechts</translation>
    </message>
    <message>
        <source>(not assigned)</source>
        <translation>(nicht zugeordnet)</translation>
    </message>
    <message>
        <source>Release</source>
        <translation>Freigeben</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Auswählen</translation>
    </message>
    <message>
        <source>There are no available devices for assigning to a kit. Either release a device from an existing kit or connect more devices.</source>
        <translation>Es sind keine Geräte frei, die einem Kit zugeordnet werden können. Geben Sie ein Gerät aus einem bestehenden Kit frei oder schließen Sie weitere Geräte an.</translation>
    </message>
</context>
<context>
    <name>Players</name>
    <message>
        <source>Kits imported from file: </source>
        <translation>Kits importiert aus Datei: </translation>
    </message>
    <message>
        <source>Kits exported to: </source>
        <translation>Kits exportiert nach: </translation>
    </message>
    <message>
        <source>Import Kits</source>
        <translation>Kits importieren</translation>
    </message>
    <message>
        <source>Export Kits</source>
        <translation>Kits exportieren</translation>
    </message>
    <message>
        <source>Choose Kit definition file</source>
        <translation>Kit-Definitionsdatei auswählen</translation>
    </message>
    <message>
        <source>Quelto kit definition (*.zip)</source>
        <translation>Quelto Kit-Definition (*.zip)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Choose where to store Kit definition</source>
        <translation>Speicherort für die Kit-Definition auswählen</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
</context>
<context>
    <name>PlayersList</name>
    <message>
        <source>No Kits in measurement</source>
        <translation>Keine Kits in der Messung</translation>
    </message>
    <message>
        <source>No Kits available for measurement</source>
        <translation>Keine Kits für die Messung verfügbar</translation>
    </message>
    <message>
        <source>No Kits defined</source>
        <translation>Keine Kits angelegt</translation>
    </message>
    <message>
        <source>There are no available Kits to include in the new measurement. Either your Kits are powered off, not connected to the computer or already running in a different measurement.</source>
        <translation>Es sind keine Kits für die neue Messung verfügbar. Ihre Kits sind ausgeschaltet, nicht mit dem Computer verbunden oder laufen bereits in einer anderen Messung.</translation>
    </message>
    <message>
        <source>There are no Kit definitions loaded. Either create your Kits manually or import Quelto Kit definition files.</source>
        <translation>Es sind keine Kit-Definitionen geladen. Legen Sie Ihre Kits von Hand an oder importieren Sie Quelto Kit-Definitionsdateien.</translation>
    </message>
    <message>
        <source>EUIs </source>
        <translation>EUIs </translation>
    </message>
    <message>
        <source>Team </source>
        <translation>Team </translation>
    </message>
    <message>
        <source>Player </source>
        <translation>Spieler </translation>
    </message>
    <message>
        <source>Delete Kit Assignment</source>
        <translation>Kit-Zuordnung löschen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Are you sure to delete the following kit assignment?</source>
        <translation>Möchten Sie die folgende Kit-Zuordnung wirklich löschen?</translation>
    </message>
</context>
<context>
    <name>PlotterBottomBar</name>
    <message>
        <source>Zoom X</source>
        <translation>Zoom X</translation>
    </message>
    <message>
        <source>Live Mode</source>
        <translation>Live-Modus</translation>
    </message>
    <message>
        <source>Update Rate:</source>
        <translation>Aktualisierungsrate:</translation>
    </message>
    <message>
        <source>Fast (60fps)</source>
        <translation>Schnell (60fps)</translation>
    </message>
    <message>
        <source>Medium (30 fps)</source>
        <translation>Mittel (30 fps)</translation>
    </message>
    <message>
        <source>Slow (15fps)</source>
        <translation>Langsam (15fps)</translation>
    </message>
</context>
<context>
    <name>PlotterChooser</name>
    <message>
        <source>Available Plotters</source>
        <translation>Verfügbare Diagramme</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Device:</source>
        <translation>Gerät:</translation>
    </message>
</context>
<context>
    <name>PlotterController</name>
    <message>
        <source>Measurement</source>
        <translation>Messung</translation>
    </message>
    <message>
        <source>Kit</source>
        <translation>Kit</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Legends</source>
        <translation>Legenden</translation>
    </message>
    <message>
        <source>Annotations</source>
        <translation>Anmerkungen</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>Autoscale Y Axis</source>
        <translation>Y-Achse automatisch skalieren</translation>
    </message>
    <message>
        <source>Reset Zoom</source>
        <translation>Zoom zurücksetzen</translation>
    </message>
    <message>
        <source>Tagging</source>
        <translation>Markieren</translation>
    </message>
    <message>
        <source>Plotter (Live Mode)</source>
        <translation>Diagramme (Live-Modus)</translation>
    </message>
    <message>
        <source>Plotter (Offline Mode)</source>
        <translation>Diagramme (Offline-Modus)</translation>
    </message>
</context>
<context>
    <name>PlotterModel</name>
    <message>
        <source>GonioMetry Line Series </source>
        <translation>Goniometrie Linienverlauf </translation>
    </message>
    <message>
        <source>Absolute Angles Line Series </source>
        <translation>Absolute Winkel Linienverlauf </translation>
    </message>
    <message>
        <source>Ground Contact </source>
        <translation>Bodenkontakt </translation>
    </message>
    <message>
        <source>Accelerometer Line Series </source>
        <translation>Beschleunigung Linienverlauf </translation>
    </message>
    <message>
        <source>Gyroscope Line Series </source>
        <translation>Gyroskop Linienverlauf </translation>
    </message>
    <message>
        <source>Magnetometer Line Series </source>
        <translation>Magnetometer Linienverlauf </translation>
    </message>
    <message>
        <source>Air Pressure Line Series </source>
        <translation>Luftdruck Linienverlauf </translation>
    </message>
    <message>
        <source>Temperature Line Series </source>
        <translation>Temperatur Linienverlauf </translation>
    </message>
    <message>
        <source>Accelerometer Earth Reference Line Series </source>
        <translation>Beschleunigung erdbezogen Linienverlauf </translation>
    </message>
    <message>
        <source>Orientation 3D Madgwick</source>
        <translation>Ausrichtung 3D Madgwick</translation>
    </message>
    <message>
        <source>Orientation 3D Mahony</source>
        <translation>Ausrichtung 3D Mahony</translation>
    </message>
    <message>
        <source>Orientation 3D 6Axis DMP</source>
        <translation>Ausrichtung 3D 6 Achsen DMP</translation>
    </message>
    <message>
        <source>Orientation 3D MAD</source>
        <translation>Ausrichtung 3D MAD</translation>
    </message>
    <message>
        <source>Orientation 3D MAH</source>
        <translation>Ausrichtung 3D MAH</translation>
    </message>
    <message>
        <source>Orientation 3D 9Axis MPL</source>
        <translation>Ausrichtung 3D 9 Achsen MPL</translation>
    </message>
    <message>
        <source>Magnetometer Calibration</source>
        <translation>Magnetometer-Kalibrierung</translation>
    </message>
    <message>
        <source>Acceleration Earth referenced 3D </source>
        <translation>Beschleunigung erdbezogen 3D </translation>
    </message>
    <message>
        <source>OrientationProjection</source>
        <translation>Ausrichtungsprojektion</translation>
    </message>
</context>
<context>
    <name>PlotterWindow</name>
    <message>
        <source>Dashboard</source>
        <translation>Übersicht</translation>
    </message>
    <message>
        <source>Detailed Data</source>
        <translation>Detaildaten</translation>
    </message>
</context>
<context>
    <name>Processor</name>
    <message>
        <source>All processings aborted</source>
        <translation>Alle Verarbeitungen abgebrochen</translation>
    </message>
    <message>
        <source>Processing failed for: </source>
        <translation>Verarbeitung fehlgeschlagen für: </translation>
    </message>
    <message>
        <source>All processings done</source>
        <translation>Alle Verarbeitungen abgeschlossen</translation>
    </message>
</context>
<context>
    <name>ProcessorChooser</name>
    <message>
        <source>Available Processors</source>
        <translation>Verfügbare Verarbeitungen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>StrideLength</source>
        <translation>Schrittlänge</translation>
    </message>
    <message>
        <source>Goniometry</source>
        <translation>Goniometrie</translation>
    </message>
    <message>
        <source>Madgwick Quaternions</source>
        <translation>Madgwick-Quaternionen</translation>
    </message>
    <message>
        <source>Mahony Quaternions</source>
        <translation>Mahony-Quaternionen</translation>
    </message>
    <message>
        <source>Accelerometer EarthReferenced</source>
        <translation>Beschleunigung erdbezogen</translation>
    </message>
    <message>
        <source>Magnetometer Compensation</source>
        <translation>Magnetometer-Kompensation</translation>
    </message>
    <message>
        <source>Deca Position</source>
        <translation>Deca-Position</translation>
    </message>
    <message>
        <source>Deca Speed</source>
        <translation>Deca-Geschwindigkeit</translation>
    </message>
    <message>
        <source>Detect Sprints</source>
        <translation>Sprints erkennen</translation>
    </message>
    <message>
        <source>Ball detection</source>
        <translation>Ballerkennung</translation>
    </message>
</context>
<context>
    <name>ProcessorController</name>
    <message>
        <source>All processings done</source>
        <translation>Alle Verarbeitungen abgeschlossen</translation>
    </message>
</context>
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
    <message>
        <source>Inactivity</source>
        <translation>Inaktivität</translation>
    </message>
    <message>
        <source>Low Activity</source>
        <translation>Geringe Aktivität</translation>
    </message>
    <message>
        <source>Walking</source>
        <translation>Gehen</translation>
    </message>
    <message>
        <source>March With Backpack</source>
        <translation>Marsch mit Rucksack</translation>
    </message>
    <message>
        <source>Material Handling</source>
        <translation>Materialtransport</translation>
    </message>
    <message>
        <source>Moderate Activity</source>
        <translation>Mäßige Aktivität</translation>
    </message>
    <message>
        <source>Sport</source>
        <translation>Sport</translation>
    </message>
    <message>
        <source>Intense Activity</source>
        <translation>Intensive Aktivität</translation>
    </message>
    <message>
        <source>Resting</source>
        <translation>Ruhe</translation>
    </message>
    <message>
        <source>Very Light</source>
        <translation>Sehr leicht</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Leicht</translation>
    </message>
    <message>
        <source>Moderate</source>
        <translation>Mäßig</translation>
    </message>
    <message>
        <source>Hard</source>
        <translation>Schwer</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximal</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>verbunden</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>getrennt</translation>
    </message>
    <message>
        <source>Scanning</source>
        <translation>Suche läuft</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Suchen</translation>
    </message>
</context>
<context>
    <name>RunTexts</name>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
</context>
<context>
    <name>Runs</name>
    <message>
        <source>Filter Runs</source>
        <translation>Läufe filtern</translation>
    </message>
    <message>
        <source>Athlete</source>
        <translation>Athlet</translation>
    </message>
    <message>
        <source>Run Info</source>
        <translation>Laufinfo</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Datum</translation>
    </message>
    <message>
        <source>No Runs yet</source>
        <translation>Noch keine Läufe</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
    <message>
        <source>This list will display all your Runs.</source>
        <translation>Diese Liste zeigt alle Ihre Läufe.</translation>
    </message>
    <message>
        <source>Delete Run</source>
        <translation>Lauf löschen</translation>
    </message>
    <message>
        <source>Are you sure to delete the following Run?</source>
        <translation>Möchten Sie den folgenden Lauf wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>Scripts</name>
    <message>
        <source>(not assigned)</source>
        <translation>(nicht zugeordnet)</translation>
    </message>
</context>
<context>
    <name>SessionChooser</name>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>(default)</source>
        <translation>(Standard)</translation>
    </message>
    <message>
        <source>Credentials</source>
        <translation>Zugangsdaten</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Sitzung</translation>
    </message>
    <message>
        <source>Storage location</source>
        <translation>Speicherort</translation>
    </message>
    <message>
        <source>Create Session</source>
        <translation>Sitzung anlegen</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Anlegen</translation>
    </message>
    <message>
        <source>Session name:</source>
        <translation>Name der Sitzung:</translation>
    </message>
    <message>
        <source>New session name</source>
        <translation>Name der neuen Sitzung</translation>
    </message>
    <message>
        <source>Choose session folder</source>
        <translation>Sitzungsordner auswählen</translation>
    </message>
    <message>
        <source>Delete Session</source>
        <translation>Sitzung löschen</translation>
    </message>
    <message>
        <source>Are you sure to delete the following session?</source>
        <translation>Möchten Sie die folgende Sitzung wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete all session data? This can not be undone!</source>
        <translation>Alle Daten der Sitzung löschen? Das kann nicht rückgängig gemacht werden!</translation>
    </message>
</context>
<context>
    <name>SetupController</name>
    <message>
        <source>Setup in progress</source>
        <translation>Einrichtung läuft</translation>
    </message>
    <message>
        <source>The calibration recording could not be uploaded, so the device was not calibrated. Check that it is plugged in and press Start to calibrate again.</source>
        <translation>Die Kalibrieraufzeichnung konnte nicht hochgeladen werden, daher wurde das Gerät nicht kalibriert. Prüfen Sie, ob es angeschlossen ist, und drücken Sie „Start“, um erneut zu kalibrieren.</translation>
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
    <message>
        <source>Roles</source>
        <translation>Rollen</translation>
    </message>
    <message>
        <source>Players</source>
        <translation>Spieler</translation>
    </message>
    <message>
        <source>Locations</source>
        <translation>Orte</translation>
    </message>
</context>
<context>
    <name>ShowCurrentState</name>
    <message>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>No map: no tile server is set. Enter its address as &quot;Map/TileHost&quot; in the settings file and start the program again; the position and the speed are shown meanwhile.</source>
        <translation>Keine Karte: Es ist kein Kachelserver eingestellt. Tragen Sie seine Adresse als „Map/TileHost“ in die Einstellungsdatei ein und starten Sie das Programm neu; Position und Geschwindigkeit werden solange angezeigt.</translation>
    </message>
</context>
<context>
    <name>SoftwareUpdater</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Update refused</source>
        <translation>Aktualisierung abgelehnt</translation>
    </message>
    <message>
        <source>Unsigned firmware</source>
        <translation>Nicht signierte Firmware</translation>
    </message>
    <message>
        <source>This file is not signed by the maker. Flash it anyway?</source>
        <translation>Diese Datei ist nicht vom Hersteller signiert. Trotzdem aufspielen?</translation>
    </message>
    <message>
        <source>Flash anyway</source>
        <translation>Trotzdem aufspielen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Suche nach Aktualisierungen...</translation>
    </message>
    <message>
        <source>Ready to download</source>
        <translation>Bereit zum Herunterladen</translation>
    </message>
    <message>
        <source>Downloading update...</source>
        <translation>Lade Aktualisierung herunter...</translation>
    </message>
    <message>
        <source>Extracting update...</source>
        <translation>Entpacke Aktualisierung...</translation>
    </message>
    <message>
        <source>Ready to install</source>
        <translation>Bereit zur Installation</translation>
    </message>
    <message>
        <source>Starting updater...</source>
        <translation>Starte Aktualisierungsprogramm...</translation>
    </message>
    <message>
        <source>Waiting for updater...</source>
        <translation>Warte auf das Aktualisierungsprogramm...</translation>
    </message>
    <message>
        <source>Updating and restarting...</source>
        <translation>Aktualisiere und starte neu...</translation>
    </message>
    <message>
        <source>Software Updater</source>
        <translation>Software-Aktualisierung</translation>
    </message>
    <message>
        <source>Entering update mode...</source>
        <translation>Wechsle in den Aktualisierungsmodus...</translation>
    </message>
    <message>
        <source>No update found</source>
        <translation>Keine Aktualisierung gefunden</translation>
    </message>
    <message>
        <source>Unsupported device type</source>
        <translation>Nicht unterstützter Gerätetyp</translation>
    </message>
    <message>
        <source>Up-to-date</source>
        <translation>Aktuell</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Aktualisierung verfügbar</translation>
    </message>
    <message>
        <source>Update failed.</source>
        <translation>Aktualisierung fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Successfully updated.</source>
        <translation>Erfolgreich aktualisiert.</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Starting up. Please wait...</source>
        <translation>Startet. Bitte warten...</translation>
    </message>
    <message>
        <source>Updating. Please wait...</source>
        <translation>Aktualisiere. Bitte warten...</translation>
    </message>
    <message>
        <source>Version is up-to-date</source>
        <translation>Die Version ist aktuell</translation>
    </message>
    <message>
        <source>Update:</source>
        <translation>Aktualisierung:</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Start Update</source>
        <translation>Aktualisierung starten</translation>
    </message>
    <message>
        <source>Please Wait...</source>
        <translation>Bitte warten...</translation>
    </message>
    <message>
        <source>Quelto Sensor Firmware</source>
        <translation>Quelto Sensor-Firmware</translation>
    </message>
    <message>
        <source>Devices:</source>
        <translation>Geräte:</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Manual update</source>
        <translation>Manuelle Aktualisierung</translation>
    </message>
    <message>
        <source>Choose Firmware update file</source>
        <translation>Firmware-Datei auswählen</translation>
    </message>
    <message>
        <source>Quelto firmware files (*.bin)</source>
        <translation>Quelto Firmware-Dateien (*.bin)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
</context>
<context>
    <name>SoldierDetailsForm</name>
    <message>
        <source>Soldier Details</source>
        <translation>Angaben zum Soldaten</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>user value</source>
        <translation>Benutzerwert</translation>
    </message>
    <message>
        <source>system value</source>
        <translation>Systemwert</translation>
    </message>
    <message>
        <source>default value</source>
        <translation>Standardwert</translation>
    </message>
    <message>
        <source>unknown source</source>
        <translation>unbekannte Quelle</translation>
    </message>
    <message>
        <source>Age</source>
        <translation>Alter</translation>
    </message>
    <message>
        <source>years</source>
        <translation>Jahre</translation>
    </message>
    <message>
        <source>Weight</source>
        <translation>Gewicht</translation>
    </message>
    <message>
        <source>kg</source>
        <translation>kg</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>Resting Heart Rate</source>
        <translation>Ruheherzfrequenz</translation>
    </message>
    <message>
        <source>bpm</source>
        <translation>bpm</translation>
    </message>
    <message>
        <source>Maximum Heart Rate</source>
        <translation>Maximale Herzfrequenz</translation>
    </message>
    <message>
        <source>Gender</source>
        <translation>Geschlecht</translation>
    </message>
    <message>
        <source>Male</source>
        <translation>Männlich</translation>
    </message>
    <message>
        <source>Female</source>
        <translation>Weiblich</translation>
    </message>
</context>
<context>
    <name>Tests</name>
    <message>
        <source>Test</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>Test Many Small</source>
        <translation>Test viele kleine</translation>
    </message>
    <message>
        <source>Show Feature Tool</source>
        <translation>Funktionswerkzeug anzeigen</translation>
    </message>
    <message>
        <source>Functions</source>
        <translation>Funktionen</translation>
    </message>
    <message>
        <source>Set Feature</source>
        <translation>Funktion setzen</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Setzen</translation>
    </message>
    <message>
        <source>Store Settings</source>
        <translation>Einstellungen speichern</translation>
    </message>
    <message>
        <source>Delete Measurement Data</source>
        <translation>Messdaten löschen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Reboot all devices</source>
        <translation>Alle Geräte neu starten</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Poweroff all devices</source>
        <translation>Alle Geräte ausschalten</translation>
    </message>
    <message>
        <source>Poweroff</source>
        <translation>Ausschalten</translation>
    </message>
    <message>
        <source>Combined Tests</source>
        <translation>Kombinierte Tests</translation>
    </message>
    <message>
        <source>Run Test Sequence</source>
        <translation>Testfolge ausführen</translation>
    </message>
    <message>
        <source>Individual Test</source>
        <translation>Einzeltest</translation>
    </message>
    <message>
        <source>Delete the measurement data on 1 connected device?</source>
        <translation>Die Messdaten auf 1 angeschlossenen Gerät löschen?</translation>
    </message>
    <message>
        <source>Delete the measurement data on %1 connected devices?</source>
        <translation>Die Messdaten auf %1 angeschlossenen Geräten löschen?</translation>
    </message>
    <message>
        <source>Recordings not yet uploaded are lost.</source>
        <translation>Noch nicht hochgeladene Aufzeichnungen gehen verloren.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>MERLA BigData</source>
        <translation>MERLA große Datenmengen</translation>
    </message>
    <message>
        <source>MERLA </source>
        <translation>MERLA </translation>
    </message>
    <message>
        <source>Many Processings </source>
        <translation>Viele Verarbeitungen </translation>
    </message>
    <message>
        <source>Many small messages</source>
        <translation>Viele kleine Nachrichten</translation>
    </message>
    <message>
        <source>Many flash pages</source>
        <translation>Viele Flash-Seiten</translation>
    </message>
    <message>
        <source>Record and Upload</source>
        <translation>Aufzeichnen und Hochladen</translation>
    </message>
    <message>
        <source>Invalid address range</source>
        <translation>Ungültiger Adressbereich</translation>
    </message>
    <message>
        <source>Data loading</source>
        <translation>Laden der Daten</translation>
    </message>
    <message>
        <source>false</source>
        <translation>aus</translation>
    </message>
    <message>
        <source>true</source>
        <translation>ein</translation>
    </message>
</context>
<context>
    <name>UnreadFilesNotice</name>
    <message>
        <source>1 stored file could not be read: see the log</source>
        <translation>1 gespeicherte Datei konnte nicht gelesen werden: siehe Protokoll</translation>
    </message>
    <message>
        <source>%1 stored files could not be read: see the log</source>
        <translation>%1 gespeicherte Dateien konnten nicht gelesen werden: siehe Protokoll</translation>
    </message>
    <message>
        <source>Hide the files</source>
        <translation>Dateien ausblenden</translation>
    </message>
    <message>
        <source>Show the files</source>
        <translation>Dateien anzeigen</translation>
    </message>
</context>
<context>
    <name>UploadController</name>
    <message>
        <source>Read-only data folder %1</source>
        <translation>Schreibgeschützter Datenordner %1</translation>
    </message>
    <message>
        <source>No permission to write to %1</source>
        <translation>Keine Schreibberechtigung für %1</translation>
    </message>
    <message>
        <source>No space left on %1</source>
        <translation>Kein Speicherplatz mehr auf %1</translation>
    </message>
    <message>
        <source>Could not store the data in %1</source>
        <translation>Die Daten konnten nicht in %1 gespeichert werden</translation>
    </message>
    <message>
        <source>No device was recorded in this measurement: nothing to upload</source>
        <translation>In dieser Messung wurde kein Gerät aufgezeichnet: nichts hochzuladen</translation>
    </message>
    <message>
        <source>Not connected: %1; nothing was uploaded</source>
        <translation>Nicht verbunden: %1; nichts wurde hochgeladen</translation>
    </message>
    <message>
        <source>Upload incomplete: </source>
        <translation>Hochladen unvollständig: </translation>
    </message>
    <message>
        <source>Hip</source>
        <translation>Hüfte</translation>
    </message>
    <message>
        <source>Backpack</source>
        <translation>Rucksack</translation>
    </message>
    <message>
        <source>Not enough space on %1 (%2 free, %3 needed)</source>
        <translation>Nicht genug Speicherplatz auf %1 (%2 frei, %3 benötigt)</translation>
    </message>
    <message>
        <source>; upload not started, the device&apos;s data is kept</source>
        <translation>; Hochladen nicht begonnen, die Daten des Geräts bleiben erhalten</translation>
    </message>
    <message>
        <source>Upload Started</source>
        <translation>Hochladen begonnen</translation>
    </message>
    <message>
        <source>Upload in Progress</source>
        <translation>Hochladen läuft</translation>
    </message>
    <message>
        <source>all uploads done</source>
        <translation>alle Uploads abgeschlossen</translation>
    </message>
    <message>
        <source>: %1 of %2 tracks stored</source>
        <translation>: %1 von %2 Spuren gespeichert</translation>
    </message>
    <message>
        <source>, the measurement record not</source>
        <translation>, der Messdatensatz nicht</translation>
    </message>
    <message>
        <source>; the device&apos;s data is kept</source>
        <translation>; die Daten des Geräts bleiben erhalten</translation>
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
<context>
    <name>VideoAssigner</name>
    <message>
        <source>Video Mappings</source>
        <translation>Videozuordnungen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>File: </source>
        <translation>Datei: </translation>
    </message>
    <message>
        <source>Choose Video</source>
        <translation>Video auswählen</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
</context>
<context>
    <name>VideoPlotter</name>
    <message>
        <source>VideoPlotter</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>no video available / video error</source>
        <translation>kein Video verfügbar / Videofehler</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Lock sync.</source>
        <translation>Synchronität sperren</translation>
    </message>
    <message>
        <source>Offset</source>
        <translation>Versatz</translation>
    </message>
    <message>
        <source>Move data</source>
        <translation>Daten verschieben</translation>
    </message>
    <message>
        <source>Move video</source>
        <translation>Video verschieben</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
</TS>
