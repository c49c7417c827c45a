zero	4	4
save a.png
load a.png	
run sub.cmd
list
	version	
