@echo off
rem The demo: the demo alerts server on 127.0.0.1:9339 (the client's default address) and the
rem client in the demo's own folder, %APPDATA%\Vesk Demo, with the demo's configuration. Type
rem any user name and password and press Login. Closing the client stops the server.
setlocal
set "here=%~dp0"
set "demo=%APPDATA%\Vesk Demo"
if not exist "%demo%" mkdir "%demo%"
if not exist "%demo%\Vesk.ini" copy "%here%demo\Vesk.ini" "%demo%\Vesk.ini" > nul
cd /d "%demo%"
start "Vesk demo server" /b "%here%vesk-demo-server.exe" --listen 127.0.0.1 --port 9339 > "%demo%\server.log" 2>&1
"%here%vesk-client.exe"
taskkill /f /im vesk-demo-server.exe > nul 2>&1
endlocal
