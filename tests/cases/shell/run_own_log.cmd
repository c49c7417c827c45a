# A command file cannot run the log it is being recorded in.
startlog own.log
run own.log
stoplog
list
