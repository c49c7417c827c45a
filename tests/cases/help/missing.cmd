help;version
author;version
list formats
