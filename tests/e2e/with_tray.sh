#!/bin/sh
# Runs the program beside a tray host docked at the top edge of the X display.
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false >/dev/null 2>&1 &
# The host is ready once its panel window exists.
i=0
until xwininfo -name panel >/dev/null 2>&1; do
  i=$((i + 1))
  [ "$i" -gt 200 ] && break
  sleep 0.05
done
exec "$@"
