# Quitting soon after a banner: without the file-provider daemon the
# application says at once, in a banner, that the drive's folder is not
# available; it quits a few seconds later, well within the banner's nine-second
# wait. The run must end with status 0, and a sanitized build with no report
# (a wait left suspended at the end is a leak).
e2e_run light --no-daemon <<STEPS
wait banner-text 120
shot $OUT/banner-light.png
settle 2000
STEPS
