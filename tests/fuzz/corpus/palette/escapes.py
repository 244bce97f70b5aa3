blue01 = '\033[94m'
cyan01 = '\x1b[96m'
green01 = "\e[92m"
red01 = '\033[91m'
red04 = '\033[31m'
yellow01 = '\033[93m'
endcolor = '\033[0m'
