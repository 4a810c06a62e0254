#pragma once
// A helper process (a server, a proxy, the program under test) dies with the test that
// started it, even a test that crashed before its fixture could stop it. Called before
// QProcess::start.

class QProcess;

void TieToThisProcess(QProcess& process);
