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
</TS>
