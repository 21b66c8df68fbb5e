@echo off
rem An editor as a batch file, as VS Code's code.cmd is: it notes the path
rem it was given and hands it on to the small editor beside it.
echo %~1>>"%MORLO_EDITOR_LOG%"
"%~dp0editor.exe" %1
