class bcolors:
    blue01 = '\033[1;34m'
    cyan01 = ''
    green01 = '\\'
    red01 = '\07'
    red04 = '\x1'
    yellow01 = 'x'
    endcolor = '\033[0m'
