#!/bin/sh
# Setup program of the "@TITLE@" screen saver on the sample CD: it says that
# it ran and leaves a marker beside itself.
here=$(dirname "$0")
echo "@TITLE@ setup ran from $here"
date > "$here/@SETUP@.ran"
