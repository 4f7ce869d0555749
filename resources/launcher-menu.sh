# Prints where the glasses' launcher menu stands, for temple-key navigation from the desktop:
# 0 when an app is in front, 1 on a menu page, 2 on its first page (the left edge), 3 on its last.
# Prints nothing (and fails) when it cannot tell.
focus="$(dumpsys window | grep -m 1 mCurrentFocus)" || exit 1
case "$focus" in
*launcher*|*Launcher*) ;;
*) echo 0; exit 0 ;;
esac
page="$(dumpsys activity top | grep -m 1 -o 'menuPage=[a-z]*')"
case "$page" in
menuPage=first) echo 2 ;;
menuPage=last) echo 3 ;;
*) echo 1 ;;
esac
