from yt_dlp import main

main()
