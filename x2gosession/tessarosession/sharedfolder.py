"""The one folder the user agreed to share with this session's server: its checks, and the
tunnelled SSH server that serves it (and nothing else) to the server's sshfs.

The X2Go library serves the whole file system once any folder is shared; here its reverse
tunnel (x2golibrary.fenced_tunnel_class) hands each incoming channel to an SSH server of this module, whose only subsystem is the
fenced SFTP server of `fencedsftp`. The tunnel's login key is the one the library makes for
this connection (kept in memory, sent to the server for the mount and removed there by the mount
command), as for every X2Go share."""

import os
import pwd
import threading

import paramiko

from . import fencedsftp

class Share:
    """The chosen folder, whether the server may write to it, and its fence while the run lasts."""

    def __init__(self, path, writable, log):
        self.path = path
        self.writable = writable
        self.fence = fencedsftp.Fence(path, writable, log)

    @property
    def access(self):
        return 'read and write' if self.writable else 'read only'

    def close(self):
        self.fence.close()


class TunnelLogin(paramiko.ServerInterface):
    """Sessions only, for this user with the connection's own key."""

    def __init__(self, auth_key):
        self.auth_key = auth_key
        self.user = pwd.getpwuid(os.getuid()).pw_name

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == 'session' else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_auth_publickey(self, username, key):
        if username == self.user and self.auth_key is not None and key == self.auth_key:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return 'publickey'


def serve_channel(chan, auth_key, host_key, fence):
    """One sshfs connection from the server, served until it closes."""
    transport = paramiko.Transport(chan)
    transport.daemon = True
    transport.add_server_key(host_key)
    transport.set_subsystem_handler('sftp', paramiko.SFTPServer, sftp_si=fencedsftp.FencedSftp, fence=fence)
    transport.start_server(event=threading.Event(), server=TunnelLogin(auth_key))
    transport.join()
