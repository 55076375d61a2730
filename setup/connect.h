#pragma once
// Connect without a window: open the link and check the instrument's identity, as the
// window's Connect and a command-line run both do it. The front end sets the link
// record's interface and identity texts before, and says what came of it after.
#include "link/comm.h"

#include <QString>

enum class ConnectResult {
    Connected, // the link is open and the identity reply names the model
    NotOpened, // the link could not be opened (comm_open logged why); nothing was sent
    Refused,   // the identity exchange failed or its reply does not name the model; the
               // link was closed again
};

struct ConnectOutcome {
    ConnectResult result = ConnectResult::NotOpened;
    int opened = 0; // comm_open's code for the open
    QString reply;  // the identity exchange's text (Connected, Refused): the reply, or
                    // the error text of an exchange that failed
};

// Opens `link` as its mode and settings say, sends `link->id_query` and checks the reply
// against `link->id_match`. Only a real reply is checked: an exchange that failed (a port
// error, a GPIB error, a time-out, nothing received) refuses whatever its text holds.
// A refused link is closed before this returns. Every open, exchange and close handles
// events meanwhile, as comm_open and comm_io do.
ConnectOutcome connectAndIdentify(_comm *link);
