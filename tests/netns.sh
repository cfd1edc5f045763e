#!/bin/sh
# Runs a command inside a private network (and host-name) namespace in which only
# loopback is up, so that nothing a test starts can reach another machine.
exec unshare -rnu sh -c 'ip link set lo up && exec "$@"' netns "$@"
