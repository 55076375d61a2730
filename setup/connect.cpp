/*
 * Opens a link, sends its identity query and leaves the link open only if the reply contains the
 * expected text.
 */
#include "setup/connect.h"

ConnectOutcome connectAndIdentify(_comm *link)
{
    ConnectOutcome out;
    out.opened = comm_open(link, true);
    if (out.opened <= 0)
        return out;
    // Starts as failed, so the reply counts only once comm_ioEx clears the flag.
    bool exchangeFailed = true;
    out.reply = comm_ioEx(link, link->id_query, 1, &exchangeFailed);
    if (!exchangeFailed && out.reply.contains(link->id_match)) {
        out.result = ConnectResult::Connected;
        return out;
    }
    comm_open(link, false);
    out.result = ConnectResult::Refused;
    return out;
}
