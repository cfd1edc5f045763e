#!/bin/sh
# Like netns.sh, a private network (and host-name) namespace in which only loopback is up, but
# without a user namespace of its own: there a test run by root can give files to another user
# (the refusal of folders that someone else made). For anyone but root in the machine's own
# user namespace, the command is not run and the exit status 77 marks the test as skipped.
if [ "$(id -u)" != 0 ] || ! unshare -nu true 2>/dev/null; then exit 77; fi
exec unshare -nu sh -c 'ip link set lo up && exec "$@"' netns "$@"
